/*
 * Finds the end of a quoted string or balanced list in one forward scan, with skip_list handing
 * each string it meets to skip_string.
 */
#include "render_sym/list_text.hpp"

namespace vellix::render_sym {

std::size_t skip_string(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::size_t skip_list(std::string_view text, std::size_t pos) {
  int depth = 0;
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (text[i] == '"') {
      i = skip_string(text, i);
      if (i == std::string_view::npos) return i;
      // The loop's own ++i then lands just past the string; otherwise a ")" right after the
      // closing quote would go uncounted.
      --i;
    } else if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace vellix::render_sym

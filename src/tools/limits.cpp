/*
 * Names byte counts for messages and checks JSON nesting in one pass, keeping just a counter and a
 * string flag.
 */
#include "tools/limits.hpp"

#include <string_view>

namespace vellix::tools {

// A unit is used only when it divides evenly, so nothing is rounded: 1572864 gives "1536 KiB".
std::string size_text(std::uint64_t bytes) {
  if (bytes >= 1024 * mib && bytes % (1024 * mib) == 0) {
    return std::to_string(bytes / (1024 * mib)) + " GiB";
  }
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool json_depth_within(std::string_view text, int depth) {
  int level = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With depth 64, the 65th bracket open at once fails.
      if (++level > depth) return false;
    } else if (c == ']' || c == '}') {
      --level;
    }
  }
  return true;
}

}  // namespace vellix::tools

/*
 * Reads numbers, tags and attributes straight from SVG text without building a tree. A caller
 * finds where a tag ends, splits that span into name and text, and then looks up attributes or
 * style properties in the text. The results are views into the caller's string, so that string
 * must stay alive and unchanged. The functions hold no state between calls.
 */
#include "theme/svg_tags.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

namespace vellix::theme::svg {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> read_number(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  // One comma at most is taken as a separator, so in "1,,2" the read after the 1 fails at the
  // second comma.
  if (pos < s.size() && s[pos] == ',') {
    ++pos;
    while (pos < s.size() && is_space(s[pos])) ++pos;
  }
  std::size_t end = pos;
  if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
  const std::size_t digits_from = end;
  while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  if (end < s.size() && s[end] == '.') {
    ++end;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  }
  // A lone sign or a lone point is no number, while "5." and ".5" both pass.
  if (end == digits_from || (end == digits_from + 1 && s[digits_from] == '.')) return std::nullopt;
  if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    std::size_t exp = end + 1;
    if (exp < s.size() && (s[exp] == '+' || s[exp] == '-')) ++exp;
    // The exponent is taken only when a digit follows it, so "2em" reads as 2 and leaves "em" for
    // the caller.
    if (exp < s.size() && std::isdigit(static_cast<unsigned char>(s[exp]))) {
      while (exp < s.size() && std::isdigit(static_cast<unsigned char>(s[exp]))) ++exp;
      end = exp;
    }
  }
  std::size_t from = pos;
  if (s[from] == '+') ++from;  // from_chars takes no plus sign
  double value = 0;
  const auto result = std::from_chars(s.data() + from, s.data() + end, value);
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  pos = end;
  return value;
}

std::optional<double> parse_number(std::string_view s) {
  std::size_t pos = 0;
  const auto value = read_number(trim(s), pos);
  // The number must reach the end of the trimmed text: "12mm" stops at position 2 and fails.
  if (!value || pos != trim(s).size()) return std::nullopt;
  return value;
}

std::size_t tag_end(std::string_view svg, std::size_t lt) {
  // Holds the quote character that is open, or 0 outside quotes. The other kind of quote and any
  // '>' are plain text until the same character comes again.
  char quote = 0;
  for (std::size_t i = lt + 1; i < svg.size(); ++i) {
    const char c = svg[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Walks the attributes in order and jumps over each quoted value whole, so a name that appears
// inside another value is not found. Names are compared with regard to case.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  std::size_t i = 0;
  while (i < tag.size() && !is_space(tag[i])) ++i;  // the element name
  while (i < tag.size()) {
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) ++i;
    const std::size_t name_from = i;
    while (i < tag.size() && tag[i] != '=' && !is_space(tag[i]) && tag[i] != '/') ++i;
    const std::string_view found = tag.substr(name_from, i - name_from);
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') {
      if (found.empty()) ++i;
      continue;
    }
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    // An unquoted value ends the whole lookup with nothing, even if the wanted name would come
    // later.
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
    const char quote = tag[i];
    const std::size_t close = tag.find(quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (found == name) return tag.substr(i + 1, close - i - 1);
    i = close + 1;
  }
  return std::nullopt;
}

std::optional<std::string_view> property(std::string_view tag, std::string_view name) {
  if (const auto style = attribute(tag, "style")) {
    std::optional<std::string_view> found;
    std::size_t i = 0;
    while (i < style->size()) {
      std::size_t end = style->find(';', i);
      if (end == std::string_view::npos) end = style->size();
      const std::string_view decl = style->substr(i, end - i);
      const std::size_t colon = decl.find(':');
      if (colon != std::string_view::npos && trim(decl.substr(0, colon)) == name) {
        // A later declaration overwrites an earlier one, as in CSS: "fill:red;fill:blue" gives
        // blue.
        found = trim(decl.substr(colon + 1));
      }
      i = end + 1;
    }
    if (found) return found;
  }
  return attribute(tag, name);
}

// For a rect tag with x="1" that ends in "/>", the name is "rect", the text is 'rect x="1"' and
// self_closing is set. The text keeps the element name because attribute() skips the first word.
Tag split_tag(std::string_view whole) {
  Tag tag;
  std::string_view text = whole.substr(1, whole.size() >= 2 ? whole.size() - 2 : 0);
  tag.closing = !text.empty() && text.front() == '/';
  tag.self_closing = !text.empty() && text.back() == '/';
  if (tag.self_closing) text.remove_suffix(1);
  if (tag.closing) text.remove_prefix(1);
  std::size_t name_end = 0;
  while (name_end < text.size() && !is_space(text[name_end])) ++name_end;
  tag.name = text.substr(0, name_end);
  tag.text = text;
  return tag;
}

}  // namespace vellix::theme::svg

#pragma once
// Walking the text of a KiCad symbol library as the symbol export needs it:
// quoted strings with backslash escapes, and balanced lists.

#include <cstddef>
#include <string_view>

namespace vellix::render_sym {

// Where a library's symbols begin.
inline constexpr std::string_view symbol_opening = "(symbol \"";

// Index just past the string whose opening quote is at `pos`, or npos when
// the text ends first.
std::size_t skip_string(std::string_view text, std::size_t pos);

// Index just past the ")" matching the "(" at `pos`, or npos; parentheses
// inside strings are text, not structure.
std::size_t skip_list(std::string_view text, std::size_t pos);

}  // namespace vellix::render_sym

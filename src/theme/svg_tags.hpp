#pragma once
// Reading SVG tags as plain text: what the extent measure and the layer
// filter both need to walk a plotter's output element by element. Pure
// functions; anything they cannot read comes back as nothing.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vellix::theme::svg {

bool is_space(char c);
std::string_view trim(std::string_view s);

// One SVG number at `pos` (sign, digits, fraction, exponent), after the white
// space and one comma before it; `pos` moves past it only when it reads.
std::optional<double> read_number(std::string_view s, std::size_t& pos);
// The whole of `s`, white space aside, as one number.
std::optional<double> parse_number(std::string_view s);

// The end of the tag opening at `lt` (just past its ">"), quotes honoured, or
// npos when the text ends first.
std::size_t tag_end(std::string_view svg, std::size_t lt);

// The value of attribute `name` in a tag's text (without "<" and ">"),
// quotes honoured.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name);

// A presentation property: the style declaration wins over the attribute.
std::optional<std::string_view> property(std::string_view tag, std::string_view name);

// A tag's text split into its parts: "<", an optional "/", the name, the
// rest, an optional "/" before ">".
struct Tag {
  std::string_view name;
  std::string_view text;  // name and attributes, without "<", "/" and ">"
  bool closing = false;
  bool self_closing = false;
};
Tag split_tag(std::string_view whole);  // `whole` runs from "<" to ">" inclusive

}  // namespace vellix::theme::svg

#pragma once
// A small reader for KiCad's S-expression files (.kicad_sym, .kicad_mod, .kicad_sch).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotters {

struct Node {
  bool is_list = false;
  bool quoted = false;  // atom written as "..." (so "hide" the string is not the hide flag)
  std::string atom;     // unescaped text of an atom
  std::vector<Node> items;

  // The keyword of a list: its first item when that is a bare atom, else "".
  const std::string& head() const;
  // First child list whose head is `name`, or nullptr.
  const Node* child(std::string_view name) const;
  // All child lists whose head is `name`, in file order.
  std::vector<const Node*> children(std::string_view name) const;
  // Item `i` read as a number; `fallback` when absent or not numeric.
  double num(std::size_t i, double fallback = 0.0) const;
  // Item `i` as text ("" when absent or a list).
  std::string text(std::size_t i) const;
  // True when a bare atom `flag` stands among the items, or a child `(flag yes)` exists.
  bool has_flag(std::string_view flag) const;
};

struct ParseResult {
  std::optional<Node> root;
  std::string error;  // set when root is empty
};

// Parses the first complete expression of `text`. Text after it is ignored, as KiCad does.
ParseResult parse_sexpr(std::string_view text);

}  // namespace plotters

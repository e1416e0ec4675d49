#pragma once
// A bounded reader for KiCad's s-expression files. The files come from
// whoever filled the library, so every limit is checked: the text size, the
// nesting depth and the number of nodes. Nothing recurses on the input, so a
// deep file cannot exhaust the stack.
//
// The tree is flat: nodes live in one vector and name their first child and
// next sibling by index; atoms are views into the tree's own copy of the text,
// which lives on the heap so that a moved tree's views stay valid. A tree
// is moved, never copied.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/error.hpp"
#include "tools/limits.hpp"

namespace vellix::kicad {

struct ReadLimits {
  std::size_t max_bytes = tools::max_text_source_bytes;  // what vellix reads of a source at all
  std::size_t max_depth = 64;         // KiCad nests about ten deep
  std::size_t max_nodes = 4u << 20;  // 128 MiB of nodes; a real part holds well under 100,000
};

inline constexpr std::uint32_t no_node = 0xffffffffu;

struct Node {
  std::string_view atom;  // a list's atom is empty; a quoted atom without its quotes, still escaped
  std::uint32_t first_child = no_node;
  std::uint32_t next_sibling = no_node;
  bool is_list = false;
  bool quoted = false;
};

class Tree {
 public:
  // Node 0 is a list holding the top-level expressions.
  const Node& node(std::uint32_t index) const { return nodes_[index]; }
  std::uint32_t root() const { return 0; }
  std::size_t size() const { return nodes_.size(); }

  // The list's first atom ("pad" for `(pad "1" smd ...)`), or empty.
  std::string_view head(std::uint32_t list) const;
  // Every child of the list, the head included.
  std::vector<std::uint32_t> children(std::uint32_t list) const;
  // The list's children after its head, in order.
  std::vector<std::uint32_t> arguments(std::uint32_t list) const;
  // The first child list whose head is `name`, or no_node.
  std::uint32_t find(std::uint32_t list, std::string_view name) const;
  // Every child list whose head is `name`.
  std::vector<std::uint32_t> find_all(std::uint32_t list, std::string_view name) const;
  // The n-th argument (0 = the one after the head) as an atom, unescaped.
  std::optional<std::string> atom_at(std::uint32_t list, std::size_t n) const;
  // The n-th argument as a finite number.
  std::optional<double> number_at(std::uint32_t list, std::size_t n) const;
  // True when the list holds the bare atom `word` as an argument, or a child
  // list `(word yes)` (the two spellings KiCad has used for flags).
  bool has_flag(std::uint32_t list, std::string_view word) const;

 private:
  friend tools::Result<Tree> read_sexpr(std::string text, const ReadLimits& limits);
  std::unique_ptr<const std::string> text_;
  std::vector<Node> nodes_;
};

// Reads the whole text. Failure names the byte offset: "unbalanced ')' at
// byte 12", "unterminated string at byte 40", "nesting deeper than 64 at
// byte 900", "more than N nodes", "file larger than N bytes", "unclosed '('".
tools::Result<Tree> read_sexpr(std::string text, const ReadLimits& limits = {});

// A number as KiCad writes it ("-1.27", "1e-3", "+2"); nothing for anything else.
std::optional<double> parse_number(std::string_view text);

}  // namespace vellix::kicad

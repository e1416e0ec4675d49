/*
 * Turns s-expression text into a flat tree of nodes and answers queries on it. read_sexpr scans
 * the text once, keeping its own stack of open lists, and stores each atom as a view into the
 * tree's copy of the text. The queries then walk the child and sibling links by index. Escapes are
 * decoded only where atom_at hands out a quoted atom, so head and find compare the raw spelling.
 * Queries index nodes_ directly, so a caller must test find's result for no_node before passing it
 * on.
 */
#include "kicad/sexpr.hpp"

#include <charconv>
#include <cmath>

namespace vellix::kicad {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool ends_bare_atom(char c) { return is_space(c) || c == '(' || c == ')' || c == '"'; }

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash in last place has nothing to escape and is kept; this also keeps the ++i below
    // inside raw.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    const char c = raw[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      default: out.push_back(c); break;  // \" \\ and anything KiCad never writes
    }
  }
  return out;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  // from_chars accepts a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left over ("1.27mm") is refused, and so are "inf" and "nan", which from_chars itself
  // accepts.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

tools::Result<Tree> read_sexpr(std::string text, const ReadLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return tools::ErrorChain("file larger than " + std::to_string(limits.max_bytes) + " bytes");
  }
  Tree tree;
  tree.text_ = std::make_unique<const std::string>(std::move(text));
  const std::string_view s = *tree.text_;
  auto& nodes = tree.nodes_;
  // The root list stays at the bottom of the open stack, so append always finds a parent.
  nodes.push_back(Node{{}, no_node, no_node, true, false});

  // For each open list: its index and the last child appended to it.
  struct Open {
    std::uint32_t list;
    std::uint32_t last = no_node;
  };
  std::vector<Open> open{{0}};

  // Links n as the last child of the innermost open list, in constant time. For `(a b)` the list
  // is node 1, a is 2 and b is 3: node 0 gets first_child 1, node 1 gets first_child 2, node 2
  // gets next_sibling 3.
  auto append = [&](Node n, std::size_t at) -> std::optional<tools::ErrorChain> {
    // The root counts towards the limit too.
    if (nodes.size() >= limits.max_nodes) {
      return tools::ErrorChain("more than " + std::to_string(limits.max_nodes) +
                               " nodes at byte " + std::to_string(at));
    }
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(n);
    Open& parent = open.back();
    if (parent.last == no_node) {
      nodes[parent.list].first_child = index;
    } else {
      nodes[parent.last].next_sibling = index;
    }
    parent.last = index;
    return std::nullopt;
  };

  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '(') {
      // The stack includes the root, so with max_depth 2 the text `((` passes and a third `(`
      // fails.
      if (open.size() > limits.max_depth) {
        return tools::ErrorChain("nesting deeper than " + std::to_string(limits.max_depth) +
                                 " at byte " + std::to_string(i));
      }
      if (auto failed = append(Node{{}, no_node, no_node, true, false}, i)) return *failed;
      // The argument is evaluated before the push, so back() is still the parent and its last
      // child is the list just appended.
      open.push_back({open.back().last});
      ++i;
    } else if (c == ')') {
      if (open.size() == 1) return tools::ErrorChain("unbalanced ')' at byte " + std::to_string(i));
      open.pop_back();
      ++i;
    } else if (c == '"') {
      const std::size_t start = i + 1;
      // A backslash skips the byte after it, so an escaped quote does not end the string. If the
      // backslash is the last byte, j lands one past the size, hence the >= below.
      std::size_t j = start;
      while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
      if (j >= s.size()) return tools::ErrorChain("unterminated string at byte " + std::to_string(i));
      if (auto failed = append(Node{s.substr(start, j - start), no_node, no_node, false, true}, i)) {
        return *failed;
      }
      i = j + 1;
    } else {
      // c is none of the ending characters, so the atom has at least one byte and the scan moves
      // on.
      std::size_t j = i;
      while (j < s.size() && !ends_bare_atom(s[j])) ++j;
      if (auto failed = append(Node{s.substr(i, j - i), no_node, no_node, false, false}, i)) {
        return *failed;
      }
      i = j;
    }
  }
  if (open.size() != 1) return tools::ErrorChain("unclosed '(' at end of file");
  return tree;
}

// Empty for an atom, an empty list, or a list that starts with another list.
std::string_view Tree::head(std::uint32_t list) const {
  const Node& n = nodes_[list];
  if (!n.is_list || n.first_child == no_node) return {};
  const Node& first = nodes_[n.first_child];
  return first.is_list ? std::string_view{} : first.atom;
}

std::vector<std::uint32_t> Tree::children(std::uint32_t list) const {
  std::vector<std::uint32_t> out;
  if (!nodes_[list].is_list) return out;
  for (std::uint32_t c = nodes_[list].first_child; c != no_node; c = nodes_[c].next_sibling) {
    out.push_back(c);
  }
  return out;
}

// The first child is dropped whatever it is, even a list.
std::vector<std::uint32_t> Tree::arguments(std::uint32_t list) const {
  std::vector<std::uint32_t> out;
  const Node& n = nodes_[list];
  if (!n.is_list || n.first_child == no_node) return out;
  for (std::uint32_t c = nodes_[n.first_child].next_sibling; c != no_node; c = nodes_[c].next_sibling) {
    out.push_back(c);
  }
  return out;
}

std::uint32_t Tree::find(std::uint32_t list, std::string_view name) const {
  const Node& n = nodes_[list];
  if (!n.is_list) return no_node;
  for (std::uint32_t c = n.first_child; c != no_node; c = nodes_[c].next_sibling) {
    if (nodes_[c].is_list && head(c) == name) return c;
  }
  return no_node;
}

std::vector<std::uint32_t> Tree::find_all(std::uint32_t list, std::string_view name) const {
  std::vector<std::uint32_t> out;
  const Node& n = nodes_[list];
  if (!n.is_list) return out;
  for (std::uint32_t c = n.first_child; c != no_node; c = nodes_[c].next_sibling) {
    if (nodes_[c].is_list && head(c) == name) out.push_back(c);
  }
  return out;
}

// Lists count as positions: in `(pad (at 0 0) smd)` argument 0 yields nothing and argument 1 is
// smd.
std::optional<std::string> Tree::atom_at(std::uint32_t list, std::size_t n) const {
  const auto args = arguments(list);
  if (n >= args.size() || nodes_[args[n]].is_list) return std::nullopt;
  const Node& a = nodes_[args[n]];
  return a.quoted ? unescape(a.atom) : std::string(a.atom);
}

std::optional<double> Tree::number_at(std::uint32_t list, std::size_t n) const {
  const auto args = arguments(list);
  if (n >= args.size() || nodes_[args[n]].is_list) return std::nullopt;
  return parse_number(nodes_[args[n]].atom);
}

bool Tree::has_flag(std::uint32_t list, std::string_view word) const {
  for (const std::uint32_t a : arguments(list)) {
    const Node& n = nodes_[a];
    // A quoted atom is a value, not a flag, even when its text equals word.
    if (!n.is_list && !n.quoted && n.atom == word) return true;
    if (n.is_list && head(a) == word) {
      const auto value = atom_at(a, 0);
      // `(word)` without an atom after it counts as set; after `(word no)` the search goes on.
      if (!value || *value == "yes") return true;
    }
  }
  return false;
}

}  // namespace vellix::kicad

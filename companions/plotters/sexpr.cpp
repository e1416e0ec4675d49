/*
 * Turns S-expression text into a tree of Node values by recursive descent, then answers lookups on
 * that tree. parse_sexpr hands the text to a Reader, whose methods share one cursor and pass the
 * first error up through a string reference. The lookups never fail hard: an absent or unsuitable
 * item yields a fallback, nullptr or an empty result.
 */
#include "sexpr.hpp"

#include <cstdlib>

namespace plotters {
namespace {

// Good for one parse: the cursor and depth carry over between calls, and a failed list does not
// lower the depth again. It keeps a view of the text, which must outlive it, while the nodes own
// copies of their atoms.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Node> read(std::string& error) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '(') {
      error = "expected '(' at offset " + std::to_string(pos_);
      return std::nullopt;
    }
    return read_list(error);
  }

 private:
  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '#') {  // hand-written files sometimes carry comment lines
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Expects the cursor on '(' and leaves it just past the matching ')'. Depth counts the lists
  // open now, not those seen so far, so siblings cost nothing: 200 nested lists pass and the 201st
  // fails.
  std::optional<Node> read_list(std::string& error) {
    // Depth is bounded so that a hostile file cannot exhaust the stack.
    if (++depth_ > 200) {
      error = "nesting too deep at offset " + std::to_string(pos_);
      return std::nullopt;
    }
    Node list;
    list.is_list = true;
    ++pos_;  // '('
    for (;;) {
      skip_space();
      if (pos_ >= text_.size()) {
        error = "unexpected end of file: unbalanced '('";
        return std::nullopt;
      }
      const char c = text_[pos_];
      if (c == ')') {
        ++pos_;
        --depth_;
        return list;
      }
      if (c == '(') {
        auto sub = read_list(error);
        if (!sub) return std::nullopt;
        list.items.push_back(std::move(*sub));
      } else if (c == '"') {
        auto s = read_string(error);
        if (!s) return std::nullopt;
        list.items.push_back(std::move(*s));
      } else {
        // Always advances by at least one character, because skip_space and the branches above
        // have dealt with everything read_bare stops at. Without that, this loop would never end.
        list.items.push_back(read_bare());
      }
    }
  }

  // A backslash shields the next character, so an escaped quote does not end the string.
  std::optional<Node> read_string(std::string& error) {
    const std::size_t start = pos_;
    Node atom;
    atom.quoted = true;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return atom;
      if (c == '\\' && pos_ < text_.size()) {
        const char e = text_[pos_++];
        switch (e) {
          case 'n': atom.atom += '\n'; break;
          case 't': atom.atom += '\t'; break;
          case 'r': atom.atom += '\r'; break;
          default: atom.atom += e; break;
        }
      } else {
        atom.atom += c;
      }
    }
    error = "unterminated string starting at offset " + std::to_string(start);
    return std::nullopt;
  }

  // Leaves the delimiter unread, so in (at 1 2) the ')' after the 2 still closes the list.
  Node read_bare() {
    Node atom;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ')' || c == '"') break;
      atom.atom += c;
      ++pos_;
    }
    return atom;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// head() returns a reference, so its empty answer must outlive the call.
const std::string kEmpty;

}  // namespace

const std::string& Node::head() const {
  if (!is_list || items.empty() || items[0].is_list || items[0].quoted) return kEmpty;
  return items[0].atom;
}

// The pointer refers into `items` and is valid only while this node stays alive and unchanged.
const Node* Node::child(std::string_view name) const {
  for (const auto& item : items) {
    if (item.is_list && item.head() == name) return &item;
  }
  return nullptr;
}

std::vector<const Node*> Node::children(std::string_view name) const {
  std::vector<const Node*> out;
  for (const auto& item : items) {
    if (item.is_list && item.head() == name) out.push_back(&item);
  }
  return out;
}

// Item 0 is normally the keyword, so values start at 1. The whole atom must be numeric: 1.27 is
// accepted, 1.27mm gives the fallback.
double Node::num(std::size_t i, double fallback) const {
  if (i >= items.size() || items[i].is_list || items[i].atom.empty()) return fallback;
  const char* begin = items[i].atom.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  return (end == begin || *end != '\0') ? fallback : v;
}

std::string Node::text(std::size_t i) const {
  if (i >= items.size() || items[i].is_list) return {};
  return items[i].atom;
}

bool Node::has_flag(std::string_view flag) const {
  for (const auto& item : items) {
    if (!item.is_list && !item.quoted && item.atom == flag) return true;
  }
  // For the flag hide, (hide) and (hide yes) count as set, while (hide no) does not.
  const Node* sub = child(flag);
  return sub != nullptr && (sub->items.size() < 2 || sub->text(1) == "yes");
}

ParseResult parse_sexpr(std::string_view text) {
  ParseResult result;
  Reader reader(text);
  result.root = reader.read(result.error);
  return result;
}

}  // namespace plotters

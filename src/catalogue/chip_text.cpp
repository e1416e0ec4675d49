/*
 * Turns the text of a chip's files into card facts without touching the file system. A tokenizer
 * feeds symbol_facts, which walks the library once and keeps the head word of every list still
 * open; the depth of that stack and its top words decide what a string means. The walk stops when
 * the first symbol closes, so later symbols are not read. The readers for stored errors and their
 * messages share no state with it.
 */
#include "catalogue/chip_text.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "tools/job_answer.hpp"
#include "tools/utf8.hpp"

namespace vellix::catalogue {
namespace {

// A quoted string and a bare atom stay apart because only an atom can be the head word of a list.
enum class Token { open, close, string, atom, end };

// A reader of KiCad's S-expressions, one token at a time.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  // Moves past at least one byte unless the text is used up, so a loop over it ends. value()
  // belongs to the last string or atom; parentheses leave it unchanged.
  Token next() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return Token::end;
    const char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      return Token::open;
    }
    if (c == ')') {
      ++pos_;
      return Token::close;
    }
    value_.clear();
    if (c == '"') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        char ch = text_[pos_++];
        // An escaped quote or backslash stands for itself; a backslash that is the very last byte
        // is kept.
        if (ch == '\\' && pos_ < text_.size()) {
          ch = text_[pos_++];
          if (ch == 'n') ch = '\n';
          else if (ch == 't') ch = '\t';
        }
        value_.push_back(ch);
      }
      ++pos_;  // the closing quote, or past the end of unterminated text
      return Token::string;
    }
    while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '(' &&
           text_[pos_] != ')' && text_[pos_] != '"') {
      value_.push_back(text_[pos_++]);
    }
    return Token::atom;
  }

  const std::string& value() const { return value_; }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string value_;
};

// Deeper nesting than any real library holds marks the text as not one.
constexpr std::size_t max_depth = 200;

}  // namespace

std::optional<SymbolFacts> symbol_facts(std::string_view text) {
  Tokens tokens(text);
  // The head word of every open list; "" for a list that opened with no word.
  std::vector<std::string> heads;
  bool head_next = false;
  bool in_symbol = false;
  bool extends = false;
  SymbolFacts facts;
  std::set<std::string> pins;
  std::optional<std::string> description_new;
  std::optional<std::string> description_old;
  // The strings read so far inside the property or pin number being read.
  std::vector<std::string> strings;

  for (Token t = tokens.next(); t != Token::end; t = tokens.next()) {
    if (head_next) {
      head_next = false;
      strings.clear();
      if (t == Token::atom) {
        heads.push_back(tokens.value());
        // The first symbol list directly inside the library list.
        if (!in_symbol && heads.size() == 2 && heads.back() == "symbol") in_symbol = true;
        continue;
      }
      // The list still gets an entry, so that its closing parenthesis pops the right one; the
      // token itself is then handled below.
      heads.emplace_back();
    }
    if (t == Token::open) {
      if (heads.size() >= max_depth) return std::nullopt;
      head_next = true;
      continue;
    }
    if (t == Token::close) {
      if (heads.empty()) break;
      heads.pop_back();
      if (in_symbol && heads.size() == 1) break;  // the first symbol ended
      strings.clear();
      continue;
    }
    if (!in_symbol || t != Token::string || strings.size() >= 2) continue;
    strings.push_back(tokens.value());
    const std::string& head = heads.back();
    // Depth 3 is library, symbol, property, so the properties of unit symbols nested inside are
    // passed over.
    if (head == "property" && heads.size() == 3 && strings.size() == 2) {
      const std::string& key = strings[0];
      const std::string& value = strings[1];
      if (key == "Description") description_new = value;
      else if (key == "ki_description") description_old = value;
      else if (key == "ki_keywords") facts.keywords = value;
      else if (key == "Datasheet") facts.datasheet = value == "~" ? std::string() : value;
      else if (key == "Footprint") facts.footprint = value;
    } else if (head == "number" && heads.size() >= 4 && heads[heads.size() - 2] == "pin" &&
               strings.size() == 1) {
      // The depth test is "at least 4" because a pin may sit in the symbol itself or in a unit one
      // level deeper.
      pins.insert(strings[0]);
    } else if (head == "extends" && heads.size() == 3) {
      extends = true;
    }
  }
  if (!in_symbol) return std::nullopt;

  // An empty new description still wins over a filled old one, in whichever order they came.
  facts.description = description_new ? *description_new : description_old.value_or("");
  // A symbol that extends another leaves the count unset rather than 0, as inherited pins are not
  // listed in it.
  if (!extends) facts.pin_count = pins.size();
  for (std::string* field : {&facts.description, &facts.keywords, &facts.datasheet,
                             &facts.footprint}) {
    if (!tools::is_valid_utf8(*field)) *field = tools::utf8_lossy(*field);
  }
  return facts;
}

std::optional<std::vector<std::pair<std::string, std::string>>> kind_errors(
    std::string_view text) {
  auto doc = tools::parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : doc->items()) {
    if (value.is_string()) out.emplace_back(key, value.get<std::string>());
  }
  return out;
}

std::string innermost_message(std::string_view message) {
  const auto at = message.rfind(": ");
  // "render: open: no file" gives "no file"; a message that ends in ": " comes back whole instead
  // of empty.
  if (at == std::string_view::npos || at + 2 >= message.size()) return std::string(message);
  return std::string(message.substr(at + 2));
}

}  // namespace vellix::catalogue

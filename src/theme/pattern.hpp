#pragma once
// Regex plumbing of the theme engine, public because the symbol geometry
// reads the same SVG with it (RE2).
//
// Fixed patterns are compiled in byte (Latin-1) mode: every one of them is
// built from ASCII literals and negated ASCII classes, which match the same
// spans of valid UTF-8 as in UTF-8 mode, but byte mode also lets "[^>]" and
// "." step over stray invalid bytes (a Latin-1 title) instead of failing.

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::theme {

// Unicode white space (the White_Space property) as byte sequences, for use
// in byte-mode patterns where RE2's own \s would be ASCII-only and miss \v.
// Unicode white space (the White_Space property) as byte sequences, for use
// in byte-mode patterns where RE2's own \s would be ASCII-only and miss \v.
// Written as a trie (no two branches share a first byte) so that the class
// costs the matcher no ambiguity.
inline constexpr std::string_view kSpaceClass =
    R"re((?:[\t\n\x0B\f\r ]|\x{C2}[\x{85}\x{A0}]|\x{E1}\x{9A}\x{80}|)re"
    R"re(\x{E2}(?:\x{80}[\x{80}-\x{8A}\x{A8}\x{A9}\x{AF}]|\x{81}\x{9F})|\x{E3}\x{80}\x{80}))re";

// Splits a matched span into its numbers: the maximal runs of "-0123456789."
// characters. The fixed patterns that read numbers have no capture groups
// because RE2 finds a match's bounds with its DFA alone, whereas capture
// groups over a huge matched span (megabytes of digits) would fall back to
// its much slower NFA; numbers never touch their separators, so the split is
// exactly what the groups would have held.
std::vector<std::string_view> number_runs(std::string_view span);

// A compiled fixed pattern (written without capture groups, see above). A
// fixed pattern that fails to compile is a
// programming error, so construction aborts rather than mis-theme silently.
class FixedPattern {
 public:
  explicit FixedPattern(const std::string& pattern);
  const RE2& re() const { return re_; }

 private:
  RE2 re_;
};

// Options for a pattern compiled from caller text (UTF-8, never logs).
RE2::Options dynamic_options();

enum class Scope { first, every };

using Groups = std::vector<re2::StringPiece>;

// Calls `on_match(groups)` for the leftmost match or every non-overlapping
// match, left to right; groups[0] is the whole match, an unset group has a
// null data(). Each search resumes after the previous match, so the whole
// scan is one pass over `text`.
template <class OnMatch>
void for_each_match(const RE2& re, std::string_view text, Scope scope, OnMatch&& on_match);

// Copies `text` to a new string, with each match replaced by what
// `write(out, groups)` appends.
template <class Write>
std::string replace_matches(const RE2& re, std::string_view text, Scope scope, Write&& write);

// The same in place: `text` is rebuilt only when the pattern matches, so a
// step that finds nothing costs one scan and no copy.
template <class Write>
void replace_in_place(const RE2& re, std::string& text, Scope scope, Write&& write);

// Appends `rewrite` with every "${n}" replaced by group n (empty when the
// group is unset or does not exist); all other text is literal.
void expand_rewrite(std::string& out, std::string_view rewrite, const Groups& groups);

// The whole text as a finite decimal double, rounded to nearest ("1.2.3", "."
// and values beyond the largest double fail; values below the smallest
// denormal read as zero).
std::optional<double> read_decimal(std::string_view text);

inline std::string_view view(const re2::StringPiece& piece) {
  return {piece.data(), piece.size()};
}

// --- templates ---------------------------------------------------------------

namespace internal {
std::size_t next_char_end(std::string_view text, std::size_t pos);
}

template <class OnMatch>
void for_each_match(const RE2& re, std::string_view text, Scope scope, OnMatch&& on_match) {
  if (!re.ok()) return;
  const int ngroups = 1 + re.NumberOfCapturingGroups();
  Groups groups(static_cast<std::size_t>(ngroups));
  const re2::StringPiece subject(text.data(), text.size());
  std::size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(subject, pos, text.size(), RE2::UNANCHORED, groups.data(), ngroups)) return;
    const auto begin = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = begin + groups[0].size();
    on_match(groups);
    if (scope == Scope::first) return;
    // An empty match must not be found again at the same place.
    pos = end > begin ? end : internal::next_char_end(text, end);
    if (end == begin && end == text.size()) return;
  }
}

namespace internal {

// Returns false, with `out` untouched, when nothing matched.
template <class Write>
bool rebuild(const RE2& re, std::string_view text, Scope scope, Write&& write, std::string& out) {
  bool matched = false;
  std::size_t copied = 0;
  for_each_match(re, text, scope, [&](const Groups& groups) {
    if (!matched) {
      matched = true;
      out.clear();
      out.reserve(text.size());
    }
    const auto begin = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(copied, begin - copied));
    write(out, groups);
    copied = begin + groups[0].size();
  });
  if (matched) out.append(text.substr(copied));
  return matched;
}

}  // namespace internal

template <class Write>
std::string replace_matches(const RE2& re, std::string_view text, Scope scope, Write&& write) {
  std::string out;
  if (!internal::rebuild(re, text, scope, write, out)) out.assign(text);
  return out;
}

template <class Write>
void replace_in_place(const RE2& re, std::string& text, Scope scope, Write&& write) {
  std::string out;
  if (internal::rebuild(re, text, scope, write, out)) text.swap(out);
}

}  // namespace vellix::theme

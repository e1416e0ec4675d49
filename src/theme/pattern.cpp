/*
 * Wraps RE2 and number parsing for the theming passes. A fixed pattern is compiled in byte mode,
 * the header's match loop walks it over a text, and the callback either appends an expanded
 * rewrite or cuts the matched span into runs that are then read as doubles. No state is shared,
 * and the returned runs are views into the caller's text, which must outlive them.
 */
#include "theme/pattern.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vellix::theme {

namespace {

RE2::Options fixed_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  // Nothing below the command line prints; RE2 would log to stderr.
  options.set_log_errors(false);
  return options;
}

}  // namespace

FixedPattern::FixedPattern(const std::string& pattern) : re_(pattern, fixed_options()) {
  if (!re_.ok()) std::abort();
}

RE2::Options dynamic_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

void expand_rewrite(std::string& out, std::string_view rewrite, const Groups& groups) {
  std::size_t i = 0;
  while (i < rewrite.size()) {
    const std::size_t dollar = rewrite.find("${", i);
    if (dollar == std::string_view::npos) break;
    std::size_t digits_end = dollar + 2;
    while (digits_end < rewrite.size() && rewrite[digits_end] >= '0' && rewrite[digits_end] <= '9') {
      ++digits_end;
    }
    // Without digits, or without a brace right after them, the "${" is plain text. The scan
    // resumes just behind it, so in "${${1}" the second opening still expands.
    if (digits_end == dollar + 2 || digits_end >= rewrite.size() || rewrite[digits_end] != '}') {
      out.append(rewrite.substr(i, dollar + 2 - i));
      i = dollar + 2;
      continue;
    }
    out.append(rewrite.substr(i, dollar - i));
    std::size_t index = 0;
    const auto [ptr, ec] =
        std::from_chars(rewrite.data() + dollar + 2, rewrite.data() + digits_end, index);
    (void)ptr;
    // An index too large for size_t leaves ec set and expands to nothing, like a group past the
    // end.
    if (ec == std::errc{} && index < groups.size() && groups[index].data() != nullptr) {
      out.append(view(groups[index]));
    }
    i = digits_end + 1;
  }
  out.append(rewrite.substr(i));
}

std::optional<double> read_decimal(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small for a denormal reads as a zero of its sign, as rounding to
    // nearest gives; too large has no finite double and reads as nothing.
    const bool negative = text.front() == '-';
    // Both ends of the range report the same error, so the digits before the point decide:
    // "0.000…1" has only zeros there, "1000…" does not.
    const std::string_view whole = text.substr(negative ? 1 : 0, text.find('.') - (negative ? 1 : 0));
    if (whole.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::vector<std::string_view> number_runs(std::string_view span) {
  constexpr std::string_view number_chars = "-0123456789.";
  std::vector<std::string_view> runs;
  std::size_t i = span.find_first_of(number_chars);
  while (i != std::string_view::npos) {
    std::size_t end = span.find_first_not_of(number_chars, i);
    if (end == std::string_view::npos) end = span.size();
    runs.push_back(span.substr(i, end - i));
    i = span.find_first_of(number_chars, end);
  }
  return runs;
}

namespace internal {

// Steps over a whole UTF-8 character, so that after an empty match before "é" (C3 A9) the search
// resumes behind both bytes, not between them.
std::size_t next_char_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos + 1;
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace internal

}  // namespace vellix::theme

/*
 * Finds likely intended names for a mistyped subcommand or chip and words them as a question.
 * Subcommands are ranked by edit distance, while chips are looked up in the library directory and
 * must match in all but letter case. Both comparisons fold case through the same helper, and both
 * searches return an empty list when the exact name exists. The chip hint joins the directory
 * search to the wording and prints the result.
 */
#include "cli/suggest.hpp"

#include <algorithm>
#include <system_error>

#include "cli/console.hpp"
#include "cli/inspect.hpp"
#include "chip/layout.hpp"

namespace fs = std::filesystem;

namespace vellix::cli {
namespace {

// Folds ASCII letters only, whatever the locale; bytes of multi-byte characters pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr std::size_t max_suggest_distance = 2;

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Optimal string alignment over three rows: a swap ("sacn" for "scan") is one edit.
  std::vector<std::size_t> before(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
  // Row zero: reaching the first j characters of `b` from nothing takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
      // The last two characters are swapped, so the cost continues from two rows up. `before`
      // holds such a row only from i = 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
    }
    // After both swaps `before` is row i - 1, `prev` is row i, and `cur` is an old row to
    // overwrite. The result is therefore read from `prev`, which also holds for an empty `a`.
    before.swap(prev);
    prev.swap(cur);
  }
  return prev[b.size()];
}

std::vector<std::string> similar_subcommands(std::string_view word,
                                             const std::vector<SubcommandSpec>& tree) {
  std::vector<std::string> best;
  std::size_t best_distance = max_suggest_distance + 1;
  for (const auto& cmd : tree) {
    // Exact match, case included: "Scan" still gets "scan" suggested, at distance 0.
    if (cmd.name == word) return {};
    // Names are short: a word far longer or shorter cannot be near, and is
    // never measured.
    const std::size_t gap =
        word.size() > cmd.name.size() ? word.size() - cmd.name.size() : cmd.name.size() - word.size();
    // The distance is never less than the difference in length.
    if (gap > max_suggest_distance) continue;
    const std::size_t d = edit_distance(word, cmd.name);
    // A closer name discards those kept so far; equally close names stay together in tree order.
    if (d < best_distance) {
      best_distance = d;
      best.clear();
    }
    if (d == best_distance) best.emplace_back(cmd.name);
  }
  return best;
}

std::vector<std::string> chips_differing_by_case(const fs::path& root, std::string_view mpn,
                                                 std::size_t limit) {
  std::vector<std::string> found;
  if (!chip::is_plain_mpn(mpn)) return found;
  const fs::path dir = root.empty() ? fs::path(".") : root;
  std::error_code ec;
  if (fs::is_directory(dir / std::string(mpn), ec)) return found;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // A listing error ends the loop without throwing and keeps the names already found.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == mpn || !equal_ignoring_case(name, mpn)) continue;
    // A separate error code, so an entry that cannot be examined is skipped without ending the
    // loop.
    std::error_code dir_ec;
    if (!it->is_directory(dir_ec)) continue;
    found.push_back(name);
  }
  // Directory order is unspecified; sorting before the cut makes the names kept the same each
  // time.
  std::sort(found.begin(), found.end());
  if (found.size() > limit) found.resize(limit);
  return found;
}

std::string did_you_mean(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string out = "Did you mean ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names read "`a`, `b` or `c`".
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += "`" + names[i] + "`";
  }
  return out + "?";
}

void hint_chip_case(std::string_view mpn) {
  // A chip missing from a library that is not there at all: the root is the fault.
  if (warn_library_root(chip::library_root())) return;
  const auto names = chips_differing_by_case(chip::library_root(), mpn);
  if (names.empty()) return;
  hint_line(did_you_mean(names) + " MPNs are matched case-sensitively.");
}

}  // namespace vellix::cli

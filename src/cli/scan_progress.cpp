/*
 * Builds the text of a scan's live status line and closing summary from counts and names the
 * caller passes in. The functions print nothing and keep no state between calls. Both the status
 * line and the summary write their durations through one clock formatter. The status line is
 * assembled in full first and cut to the width last, so a narrow terminal loses the time estimate
 * before the counts.
 */
#include "cli/scan_progress.hpp"

#include "tools/utf8.hpp"

namespace vellix::cli {
namespace {

std::string two_digits(long long n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Cuts at a character boundary so that at most `width` characters remain.
std::string fit(std::string text, std::size_t width) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) belong to the character already counted.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // True at the first byte of character `width` + 1, so the cut never splits a character.
    if (chars++ == width) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

std::string clock_text(std::chrono::seconds d) {
  // A negative duration shows as 0:00.
  const long long s = d.count() < 0 ? 0 : d.count();
  if (s >= 3600) return std::to_string(s / 3600) + ":" + two_digits(s / 60 % 60) + ":" + two_digits(s % 60);
  return std::to_string(s / 60) + ":" + two_digits(s % 60);
}

std::string status_text(std::size_t done, std::size_t total, const std::vector<RunningChip>& running,
                        std::chrono::seconds elapsed, std::size_t width) {
  std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "]";
  // `running` must be ordered by start, oldest first, for the last entry to be the latest.
  if (!running.empty()) {
    const RunningChip& latest = running.back();
    // The status line is drawn on the terminal: a name's control bytes escaped.
    line += " " + tools::escape_controls(latest.mpn) + "  " + std::string(latest.kind);
    if (latest.kind == "3d") line += " " + std::to_string(latest.images_done) + "/6";
    if (running.size() > 1) line += " (+" + std::to_string(running.size() - 1) + " more)";
  }
  line += "  " + clock_text(elapsed) + " elapsed";
  if (done > 0 && done < total) {
    // Multiplying before dividing keeps whole-second precision: 41 s for 12 of 59 gives 41 * 47 /
    // 12 = 160, shown as 2:40. The condition above rules out division by zero.
    const auto left = elapsed * static_cast<long long>(total - done) / static_cast<long long>(done);
    line += ", ~" + clock_text(left) + " left";
  }
  return fit(std::move(line), width);
}

std::vector<std::string> summary_lines(const ScanTally& t, std::size_t max_names) {
  std::vector<std::string> lines;
  std::string head = t.interrupted ? "Interrupted: " : "Summary: ";
  head += std::to_string(t.processed) + " of " + std::to_string(t.total) + " chip(s) rendered in " +
          clock_text(t.wall);
  lines.push_back(head);
  // Complete and failed need not add up to processed: a chip whose only gaps are missing sources
  // is in neither.
  lines.push_back("  complete:       " + std::to_string(t.complete));
  std::string failed = "  with failures:  " + std::to_string(t.failed.size());
  if (!t.failed.empty()) {
    failed += "  (";
    const std::size_t shown = t.failed.size() <= max_names ? t.failed.size() : max_names;
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) failed += ", ";
      failed += tools::utf8_lossy(t.failed[i]);
    }
    // With 25 failures and `max_names` 20, twenty names are followed by "… 5 more".
    if (shown < t.failed.size()) failed += ", … " + std::to_string(t.failed.size() - shown) + " more";
    failed += ")";
  }
  lines.push_back(failed);
  lines.push_back("  kinds skipped:  " + std::to_string(t.skipped_kinds) + " (missing sources)");
  if (t.busy > 0) {
    lines.push_back("  left alone:     " + std::to_string(t.busy) + " (held by another process)");
  }
  if (t.elsewhere > 0) {
    lines.push_back("  done elsewhere: " + std::to_string(t.elsewhere) +
                    " (rendered by another process)");
  }
  const std::size_t settled = t.processed + t.busy + t.elsewhere;
  // The comparison also keeps the unsigned subtraction from wrapping.
  if (t.interrupted && settled < t.total) {
    lines.push_back("  not started:    " + std::to_string(t.total - settled));
  }
  return lines;
}

}  // namespace vellix::cli

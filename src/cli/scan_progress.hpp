#pragma once
// What a person watching a scan in a terminal sees: the live status line and
// the closing summary. Text only; the scan command decides when to show it.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::cli {

// Where a scan stands once it has ended (or been interrupted).
struct ScanTally {
  std::size_t total = 0;                // chips this run meant to render
  std::size_t processed = 0;            // chips it rendered (complete or not)
  std::size_t complete = 0;             // chips whose three kinds all rendered
  std::vector<std::string> failed;      // chips with a kind that failed, in finishing order
  std::size_t skipped_kinds = 0;        // kinds not tried for a missing source
  std::size_t busy = 0;                 // chips another process held
  std::size_t elsewhere = 0;            // chips another process rendered first
  std::chrono::seconds wall{0};
  bool interrupted = false;
};

// One running chip, as the status line names it.
struct RunningChip {
  std::string mpn;
  std::string_view kind;  // "sym", "fp", "3d" or "manifest"
  int images_done = 0;    // of six, while the kind is "3d"
};

// "0:41", "12:05", "1:02:03".
std::string clock_text(std::chrono::seconds d);

// "[12/59] ICE40HX4K-TQ144  3d 4/6  0:41 elapsed, ~1:10 left": `done` chips
// of `total` finished, the most recently started chip first (with "+N more"
// when several run), an estimate once one chip has finished. Cut to `width`
// columns so the line never wraps.
std::string status_text(std::size_t done, std::size_t total, const std::vector<RunningChip>& running,
                        std::chrono::seconds elapsed, std::size_t width);

// The summary lines; failed chips are named up to `max_names`.
std::vector<std::string> summary_lines(const ScanTally& tally, std::size_t max_names);

}  // namespace vellix::cli

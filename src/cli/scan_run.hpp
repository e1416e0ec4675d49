#pragma once
// Rendering a scan's chips: one after another exactly as the classic scan
// prints, or several at once (and for a person at a terminal) with each
// chip's lines kept together, a live status line and a summary. Both take
// each chip's lock first and leave a chip another process holds alone.

#include <time.h>

#include <optional>
#include <vector>

#include "chip/shard.hpp"
#include "cli/machine_reports.hpp"
#include "cli/scan_plan.hpp"

namespace vellix::cli {

struct ScanSettings {
  unsigned jobs = 1;
  std::optional<chip::Shard> shard;
  bool strict = false;
  bool verbose = false;
  bool check = false;      // check each rendered chip's parts against each other
  bool catalogue = false;  // refresh the catalogue page afterwards
};

struct ScanRun {
  std::vector<PlannedChip> chips;  // in the order they are started
  Selection selection = Selection::marked;
  bool json = false;     // a JSON line per chip as it finishes, then a summary line
  bool watched = false;  // the real standard output is a terminal
  // Taken just before the list was made: a chip whose render record changed
  // since then was rendered by another process.
  struct timespec listed_at {};
};

// Now, for ScanRun::listed_at.
struct timespec listing_time();

// Renders the run's chips (there is at least one), prints the closing line
// and refreshes the catalogue when asked. Returns when the run's status is
// 0; otherwise ends the process with it (3, or 130 after Ctrl-C).
void render_scan(const ScanRun& run, const ScanSettings& settings);

// Refreshes the catalogue page when asked; a page that cannot be written
// ends the process with status 1.
void refresh_catalogue(const ScanSettings& settings);

}  // namespace vellix::cli

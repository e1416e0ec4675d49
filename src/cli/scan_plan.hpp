#pragma once
// What a `scan` renders, fixed before the first render: the marked chips with
// every kind, or with --changed each chip's kinds that are not fresh.

#include <optional>
#include <string>
#include <vector>

#include "chip/shard.hpp"
#include "cli/machine_reports.hpp"
#include "tools/error.hpp"

namespace vellix::cli {

enum class Selection { marked, changed };

// The selected chips in byte order, only those of `shard` when one is given.
// Reads only, but for --changed without `dry_run`: a fresh chip whose sources
// were only touched gets its record refreshed, under its lock (a chip another
// process holds is left to it); such records are flushed to disk in batches.
tools::Result<std::vector<PlannedChip>> plan_scan(Selection selection,
                                                  const std::optional<chip::Shard>& shard,
                                                  bool dry_run);

// A --changed chip judged again by the process that now holds its lock:
// nothing when it has become fresh (another process rendered it meanwhile)
// or is gone. A record whose sources were only touched is refreshed. The
// listing's plan stands when the state file is as it was then.
std::optional<PlannedChip> replan_changed(const PlannedChip& listed);

// `scan --dry-run`: each chip's line as soon as it is judged, then the
// closing line, as text or JSON; only the names are held. Fails, before
// printing anything, when the library cannot be listed.
tools::Status print_dry_run(Selection selection, const std::optional<chip::Shard>& shard,
                            bool json);

}  // namespace vellix::cli

/*
 * Turns the command line into settings and a fixed list of chips, then passes both on to be
 * rendered. Options are judged first, standard output is prepared next, and only then is the
 * library read, so a usage error costs nothing. A dry run leaves early with a printed plan; an
 * empty list still gets its summary and its catalogue step.
 */
#include <string>
#include <vector>

#include "chip/shard.hpp"
#include "cli/args.hpp"
#include "chip/layout.hpp"
#include "cli/console.hpp"
#include "cli/jobs_option.hpp"
#include "cli/inspect.hpp"
#include "cli/scan_plan.hpp"
#include "cli/scan_run.hpp"

namespace vellix::cli {
namespace {

// The scan's own options, judged before the library is read. A bad value is
// a usage error.
ScanSettings read_scan_settings(const Cli& cli) {
  ScanSettings s;
  s.jobs = read_jobs(cli);
  // Left out, the shard stays unset. Given, it must parse: `0/4` is accepted, `4/4` is not because
  // K must be below N.
  if (const std::string& shard = cli.value("shard"); !shard.empty()) {
    s.shard = chip::parse_shard(shard);
    if (!s.shard) {
      error_line("--shard wants K/N with 0 <= K < N (for example 0/4), not `" + shard + "`");
      exit_with(2);
    }
  }
  s.strict = !cli.value("strict").empty();
  s.verbose = !cli.value("verbose").empty();
  s.check = !cli.value("check").empty();
  s.catalogue = !cli.value("catalogue").empty();
  return s;
}

// In JSON mode an empty run still writes a summary with zero counts, so a reader always gets a
// closing line. The catalogue step runs in both modes.
void nothing_to_do(const ScanRun& run, const ScanSettings& settings) {
  if (run.json) {
    write_json_line(scan_summary_line(0, 0, false));
  } else {
    ok_line(run.selection == Selection::changed
                ? "every chip is fresh — nothing to do"
                : "no chips with .thumb-pending markers — nothing to do");
  }
  refresh_catalogue(settings);
}

}  // namespace

void run_scan(const Cli& cli) {
  const ScanSettings settings = read_scan_settings(cli);
  const bool dry_run = !cli.value("dry_run").empty();
  // Refused rather than ignored, since both options would write or render something.
  if (dry_run && (settings.check || settings.catalogue)) {
    error_line("scan --dry-run renders and writes nothing: it does not combine with --check "
               "or --catalogue");
    exit_with(2);
  }
  ScanRun run;
  run.selection = cli.value("changed").empty() ? Selection::marked : Selection::changed;
  run.json = !cli.value("json").empty();
  // Asked before standard output is set aside below, so the answer is about the stream the user
  // started with.
  run.watched = stdout_is_terminal();
  if (run.json && !begin_json_output()) {
    error_line("scan failed: cannot set standard output aside");
    exit_with(1);
  }
  (void)warn_library_root(chip::library_root());
  if (dry_run) {
    // Handles its own listing and printing; the rendering path below is not entered.
    if (auto printed = print_dry_run(run.selection, settings.shard, run.json); !printed) {
      error_line("scan failed: " + printed.error().message());
      exit_with(1);
    }
    return;
  }
  // The list is fixed before the first render: markers and sources that
  // change while chips render do not change this run.
  run.listed_at = listing_time();
  // The listing time is taken just before this, so a change made while the list is being built
  // counts as later than that time. The dry-run flag is false here, as that case has returned.
  auto chips = plan_scan(run.selection, settings.shard, dry_run);
  if (!chips) {
    error_line("scan failed: " + chips.error().message());
    exit_with(1);
  }
  run.chips = std::move(chips).value();
  if (run.chips.empty()) {
    nothing_to_do(run, settings);
  } else {
    render_scan(run, settings);
  }
}

}  // namespace vellix::cli

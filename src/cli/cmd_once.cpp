#include <string>

#include "chip/chip_lock.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "cli/args.hpp"
#include "cli/chip_turn.hpp"
#include "cli/console.hpp"
#include "cli/suggest.hpp"
#include "cli/once_report.hpp"
#include "cli/render_lines.hpp"
#include "library/render_chip.hpp"

namespace vellix::cli {

void run_once(const Cli& cli) {
  const std::string& mpn = cli.value("mpn");
  const bool json = !cli.value("json").empty();
  // With --json the driver's and the tools' lines, and the summary, all go
  // to standard error: standard output holds the report alone.
  if (json && !begin_json_output()) {
    error_line("once failed for " + mpn + ": cannot set standard output aside");
    exit_with(1);
  }
  // Waits while a scan (here or on another machine) renders the same chip.
  const chip::ChipLock turn = take_chip_turn(cli, mpn, "once failed for " + mpn);

  auto rendered = [&]() -> tools::Result<library::RenderOutcome> {
    auto opened = chip::open_chip(mpn);
    if (!opened) return std::move(opened).error();
    return library::render_chip(*opened, chip::KindSet::all(), console_render_lines());
  }();
  if (!rendered) {
    error_line("once failed for " + mpn + ": " + rendered.error().message());
    hint_line("Run `vellix status <MPN>` to inspect the chip dir.");
    hint_chip_case(mpn);
    exit_with(1);
  }
  const library::RenderOutcome& outcome = *rendered;

  const std::string name = std::string(ansi::cyan) + mpn + ansi::reset;
  // "sym/fp/3d" and "ok sym, ok fp, FAIL 3d": every kind in render order.
  std::string names;
  std::string words;
  for (chip::Kind k : chip::all_kinds) {
    names += (names.empty() ? "" : "/") + std::string(chip::info(k).name);
    words += (words.empty() ? "" : ", ") + std::string(outcome.rendered(k) ? "ok " : "FAIL ") +
             chip::info(k).name;
  }
  if (outcome.all_rendered() && outcome.marked_again) {
    ok_line(name + " — " + names + " all rendered, .thumb-pending kept: marked again meanwhile");
  } else if (outcome.all_rendered()) {
    ok_line(name + " — " + names + " all rendered, .thumb-pending cleared");
  } else {
    warn_line(name + " — partial render (" + words + "). See .thumb-errors.json");
  }

  if (json) {
    write_json_line(once_report(outcome, outcome.manifest));
  } else {
    write_stdout(once_report(outcome, outcome.manifest) + "\n");
  }
  if (!outcome.all_rendered()) exit_with(3);
}

}  // namespace vellix::cli

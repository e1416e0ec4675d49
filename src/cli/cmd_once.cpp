#include <string>

#include "chip/chip_lock.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "cli/console.hpp"
#include "cli/handlers.hpp"
#include "cli/once_report.hpp"
#include "cli/render_lines.hpp"
#include "library/render_chip.hpp"

namespace vellix::cli {

void run_once(const OnceArgs& args) {
  // Waits while a scan (here or on another machine) renders the same chip.
  const chip::ChipLock turn = chip::wait_for_chip(args.mpn);
  auto rendered = [&]() -> tools::Result<library::RenderOutcome> {
    auto opened = chip::open_chip(args.mpn);
    if (!opened) return std::move(opened).error();
    return library::render_chip(*opened, chip::KindSet::all(), console_render_lines());
  }();
  if (!rendered) {
    error_line("once failed for " + args.mpn + ": " + rendered.error().message());
    hint_line("Run `vellix status <MPN>` to inspect the chip dir.");
    exit_with(1);
  }
  const library::RenderOutcome& outcome = *rendered;

  const std::string name = std::string(ansi::cyan) + args.mpn + ansi::reset;
  if (outcome.all_rendered()) {
    ok_line(name + " — sym/fp/3d all rendered, .thumb-pending cleared");
  } else {
    auto word = [&](chip::Kind k) { return outcome.rendered(k) ? "ok" : "FAIL"; };
    warn_line(name + " — partial render (" + word(chip::Kind::sym) + " sym, " +
              word(chip::Kind::fp) + " fp, " + word(chip::Kind::three_d) +
              " 3d). See .thumb-errors.json");
  }

  write_stdout(once_report(outcome, outcome.manifest) + "\n");
  if (!outcome.all_rendered()) exit_with(3);
}

}  // namespace vellix::cli

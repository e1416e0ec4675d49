#include <string>

#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "cli/console.hpp"
#include "cli/handlers.hpp"
#include "cli/once_report.hpp"
#include "cli/render_lines.hpp"
#include "library/render_chip.hpp"

namespace vellix::cli {

void run_once(const OnceArgs& args) {
  // With --json the driver's and the tools' lines, and the summary, all go
  // to standard error: standard output holds the report alone.
  if (args.json && !begin_json_output()) {
    error_line("once failed for " + args.mpn + ": cannot set standard output aside");
    exit_with(1);
  }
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
  if (outcome.all_rendered() && outcome.marked_again) {
    ok_line(name + " — sym/fp/3d all rendered, .thumb-pending kept: marked again meanwhile");
  } else if (outcome.all_rendered()) {
    ok_line(name + " — sym/fp/3d all rendered, .thumb-pending cleared");
  } else {
    auto word = [&](chip::Kind k) { return outcome.rendered(k) ? "ok" : "FAIL"; };
    warn_line(name + " — partial render (" + word(chip::Kind::sym) + " sym, " +
              word(chip::Kind::fp) + " fp, " + word(chip::Kind::three_d) +
              " 3d). See .thumb-errors.json");
  }

  if (args.json) {
    write_json_line(once_report(outcome, outcome.manifest));
  } else {
    write_stdout(once_report(outcome, outcome.manifest) + "\n");
  }
  if (!outcome.all_rendered()) exit_with(3);
}

}  // namespace vellix::cli

#include <optional>
#include <string>

#include "cli/console.hpp"
#include "cli/handlers.hpp"
#include "cli/once_report.hpp"
#include "cli/render_lines.hpp"
#include "library/chip_lock.hpp"
#include "library/layout.hpp"
#include "library/render_chip.hpp"
#include "manifest/manifest.hpp"

namespace vellix::cli {

void run_once(const OnceArgs& args) {
  // Waits while a scan (here or on another machine) renders the same chip.
  const library::ChipLock turn = library::wait_for_chip(args.mpn);
  auto rendered = library::render_chip(args.mpn, console_render_lines());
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
    auto word = [](bool ok) { return ok ? "ok" : "FAIL"; };
    warn_line(name + " — partial render (" + word(outcome.sym_rendered) + " sym, " +
              word(outcome.fp_rendered) + " fp, " + word(outcome.threed_rendered) +
              " 3d). See .thumb-errors.json");
  }

  // The file is already written by the driver; the report carries the same
  // document rebuilt from disk.
  std::optional<manifest::Manifest> manifest;
  if (auto chip = library::open_chip(args.mpn)) manifest = manifest::build_manifest(*chip);

  write_stdout(once_report(outcome, manifest) + "\n");
  if (!outcome.all_rendered()) exit_with(3);
}

}  // namespace vellix::cli

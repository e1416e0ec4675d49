/*
 * Touches the pending marker in one chip's library directory, and ends with status 1 if opening
 * the chip or touching the marker fails.
 */
#include "chip/layout.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/suggest.hpp"
#include "cli/inspect.hpp"

namespace vellix::cli {

void run_touch_pending(const Cli& cli) {
  const std::string& mpn = cli.value("mpn");

  // Opening comes first, so a mistyped MPN never reaches the marker path.
  auto chip = chip::open_chip(mpn);
  if (!chip) {
    error_line(chip.error().message());
    hint_chip_case(mpn);
    exit_with(1);
  }
  const auto marker = chip::library_root() / chip->mpn / chip::pending_marker;
  if (auto touched = touch_marker(marker); !touched) {
    error_line(touched.error().message());
    exit_with(1);
  }
  ok_line("marked " + chip->mpn + " as pending \u2014 next `scan` will re-render");
}

}  // namespace vellix::cli

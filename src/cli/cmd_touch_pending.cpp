#include "cli/console.hpp"
#include "cli/handlers.hpp"
#include "cli/inspect.hpp"
#include "chip/layout.hpp"

namespace vellix::cli {

void run_touch_pending(const TouchPendingArgs& args) {
  auto chip = chip::open_chip(args.mpn);
  if (!chip) {
    error_line(chip.error().message());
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

#include "cli/console.hpp"
#include "cli/handlers.hpp"
#include "cli/inspect.hpp"
#include "chip/layout.hpp"

namespace vellix::cli {

void run_status(const StatusArgs& args) {
  auto chip = chip::open_chip(args.mpn);
  if (!chip) {
    error_line(chip.error().message());
    exit_with(1);
  }
  for (const auto& line : status_lines(*chip)) plain_line(line);
}

}  // namespace vellix::cli

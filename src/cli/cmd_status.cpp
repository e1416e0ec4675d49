#include "chip/layout.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/suggest.hpp"
#include "cli/inspect.hpp"

namespace vellix::cli {

void run_status(const Cli& cli) {
  const std::string& mpn = cli.value("mpn");

  auto chip = chip::open_chip(mpn);
  if (!chip) {
    error_line(chip.error().message());
    hint_chip_case(mpn);
    exit_with(1);
  }
  for (const auto& line : status_lines(*chip)) plain_line(line);
}

}  // namespace vellix::cli

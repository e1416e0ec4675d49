#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/inspect.hpp"
#include "cli/machine_reports.hpp"
#include "tools/service.hpp"

namespace vellix::cli {

void run_health(const Cli& cli) {
  const bool json = !cli.value("json").empty();
  if (json && !begin_json_output()) {
    error_line("health failed: cannot set standard output aside");
    exit_with(1);
  }
  // Always the built-in service address: the health of a developer's
  // override is not what this command reports.
  const HealthReport report = probe_health(tools::service_health_url());
  if (json) {
    write_json_line(health_json(report));
  } else {
    for (const auto& line : health_lines(report)) plain_line(line);
  }
  if (!all_healthy(report)) exit_with(2);
}

}  // namespace vellix::cli

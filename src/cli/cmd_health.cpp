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
  // The service-tarnmesh line is always the built-in address; an address in
  // TARNMESH_SERVICE_API gets a line of its own, and the status follows
  // whichever of the two the renders use.
  const HealthReport report = probe_health(tools::service_health_url());
  if (json) {
    write_json_line(health_json(report));
  } else {
    for (const auto& line : health_lines(report)) plain_line(line);
  }
  if (!all_healthy(report)) exit_with(2);
}

}  // namespace vellix::cli

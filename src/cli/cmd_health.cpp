#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/inspect.hpp"
#include "tools/service.hpp"

namespace vellix::cli {

void run_health(const Cli&) {
  // Always the built-in service address: the health of a developer's
  // override is not what this command reports.
  const HealthReport report = probe_health(tools::service_health_url());
  for (const auto& line : health_lines(report)) plain_line(line);
  if (!all_healthy(report)) exit_with(2);
}

}  // namespace vellix::cli

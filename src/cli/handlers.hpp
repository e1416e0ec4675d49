#pragma once
// One handler per subcommand. A handler returns (status 0) or ends the
// process through exit_with; handlers are the only place errors are printed.

#include "cli/args.hpp"

namespace vellix::cli {

void run_once(const OnceArgs& args);
void run_scan(const ScanCmd& cmd);
void run_status(const StatusArgs& args);
void run_rerender(const RerenderArgs& args);
void run_health();
void run_config();
void run_touch_pending(const TouchPendingArgs& args);
void run_install();
void run_completions(const CompletionsArgs& args);

// Runs the handler of the chosen subcommand.
void dispatch(const Cli& cli);

}  // namespace vellix::cli

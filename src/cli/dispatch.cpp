/*
 * Passes the parsed command line to the handler of the subcommand it holds, choosing the branch by
 * type at compile time.
 */
#include <type_traits>

#include "cli/handlers.hpp"

namespace vellix::cli {

void dispatch(const Cli& cli) {
  std::visit(
      [](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        // The chain has no final else: an alternative without a branch here compiles and does
        // nothing, so a new subcommand needs its own line.
        if constexpr (std::is_same_v<T, OnceArgs>) run_once(cmd);
        else if constexpr (std::is_same_v<T, ScanCmd>) run_scan(cmd);
        else if constexpr (std::is_same_v<T, StatusArgs>) run_status(cmd);
        else if constexpr (std::is_same_v<T, RerenderArgs>) run_rerender(cmd);
        else if constexpr (std::is_same_v<T, HealthCmd>) run_health();
        else if constexpr (std::is_same_v<T, ConfigCmd>) run_config();
        else if constexpr (std::is_same_v<T, TouchPendingArgs>) run_touch_pending(cmd);
        else if constexpr (std::is_same_v<T, InstallCmd>) run_install();
        else if constexpr (std::is_same_v<T, CompletionsArgs>) run_completions(cmd);
      },
      cli.command);
}

}  // namespace vellix::cli

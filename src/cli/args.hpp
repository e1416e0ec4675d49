#pragma once
// The parsed command line: one record per subcommand.

#include <string>
#include <variant>
#include <vector>

namespace vellix::cli {

enum class CompletionShell { bash, zsh, fish };

struct OnceArgs {
  std::string mpn;
};
struct ScanCmd {
  bool check = false;
};
struct CheckArgs {
  std::vector<std::string> mpns;  // empty: every chip
  bool json = false;
};
struct StatusArgs {
  std::string mpn;
};
struct RerenderArgs {
  std::string mpn;
  std::string kind = "all";
};
struct HealthCmd {};
struct ConfigCmd {};
struct TouchPendingArgs {
  std::string mpn;
};
struct InstallCmd {};
struct CompletionsArgs {
  CompletionShell shell = CompletionShell::bash;
};

using CliCommand = std::variant<OnceArgs, ScanCmd, CheckArgs, StatusArgs, RerenderArgs, HealthCmd,
                                ConfigCmd, TouchPendingArgs, InstallCmd, CompletionsArgs>;

struct Cli {
  CliCommand command;
};

}  // namespace vellix::cli

#pragma once
// The parsed command line: one record per subcommand.

#include <string>
#include <variant>

namespace vellix::cli {

enum class CompletionShell { bash, zsh, fish };

struct OnceArgs {
  std::string mpn;
};
// Empty texts and "false" are the defaults: one chip at a time, every
// pending chip, status 0 whatever the renders did.
struct ScanCmd {
  std::string jobs = "1";
  std::string shard;
  bool strict = false;
  bool verbose = false;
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

using CliCommand = std::variant<OnceArgs, ScanCmd, StatusArgs, RerenderArgs, HealthCmd,
                                ConfigCmd, TouchPendingArgs, InstallCmd, CompletionsArgs>;

struct Cli {
  CliCommand command;
};

}  // namespace vellix::cli

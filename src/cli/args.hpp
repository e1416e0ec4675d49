#pragma once
// The parsed command line: one record per subcommand.

#include <string>
#include <variant>

namespace vellix::cli {

enum class CompletionShell { bash, zsh, fish };

struct OnceArgs {
  std::string mpn;
  bool json = false;
};
struct ScanCmd {
  bool changed = false;  // also render every kind that is not fresh
  bool dry_run = false;  // say what would render, render nothing
  bool json = false;
};
struct StatusArgs {
  std::string mpn;   // empty with `all`
  bool all = false;  // every chip of the library, one line each
  bool json = false;
};
struct RerenderArgs {
  std::string mpn;
  std::string kind = "all";
  bool json = false;
};
struct HealthCmd {
  bool json = false;
};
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

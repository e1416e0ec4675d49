#pragma once
// The parsed command line: one record per subcommand.

#include <string>
#include <variant>

namespace vellix::cli {

enum class CompletionShell { bash, zsh, fish };

struct OnceArgs {
  std::string mpn;
};
struct ScanCmd {
  bool catalogue = false;  // refresh the catalogue page afterwards
};
struct CatalogueArgs {
  std::string out;  // empty: the default page at the library root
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

using CliCommand = std::variant<OnceArgs, ScanCmd, CatalogueArgs, StatusArgs, RerenderArgs,
                                HealthCmd, ConfigCmd, TouchPendingArgs, InstallCmd,
                                CompletionsArgs>;

struct Cli {
  CliCommand command;
};

}  // namespace vellix::cli

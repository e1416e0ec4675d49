#pragma once
// The parsed command line: the chosen subcommand's handler and the values of
// its arguments, by the ids of its ArgSpecs.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::cli {

enum class CompletionShell { bash, zsh, fish };

struct Cli;

// A subcommand's handler returns (status 0) or ends the process through
// exit_with; handlers are the only place errors are printed. Each lives in
// its own cmd_*.cpp and is named by its row of the command table.
using Handler = void (*)(const Cli&);

struct Cli {
  std::string_view command;  // the subcommand's name
  Handler run = nullptr;
  // Every argument of the subcommand, its default when not given.
  std::map<std::string, std::string, std::less<>> values;
  // Every word of a positional that takes many, by its id.
  std::map<std::string, std::vector<std::string>, std::less<>> lists;

  // The value of argument `id`; empty for an id the subcommand does not have.
  const std::string& value(std::string_view id) const {
    static const std::string none;
    auto it = values.find(id);
    return it == values.end() ? none : it->second;
  }
  // The words of list argument `id`; empty when none were given.
  const std::vector<std::string>& list(std::string_view id) const {
    static const std::vector<std::string> none;
    auto it = lists.find(id);
    return it == lists.end() ? none : it->second;
  }
};

}  // namespace vellix::cli

#pragma once
// Shell completion scripts, generated from the declarative command tree so
// that a new subcommand or option is completed without touching this code.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/command_tree.hpp"

namespace vellix::cli {

// Writes the completion script of `shell` for `tree`, for a program invoked
// as `command_name`. Every script completes the subcommands, their options
// (with -h/--help everywhere and -V/--version at the top level), the possible
// and suggested values of each argument, and chip names (the directories of
// the library root) where an argument asks for them.
void generate_completions(CompletionShell shell, const std::vector<SubcommandSpec>& tree,
                          std::string_view command_name, std::ostream& out);

// The shell named `name` ("bash", "zsh" or "fish"); anything else reads as bash.
CompletionShell completion_shell(std::string_view name);

// The script for vellix's own command tree, as `completions` prints it.
std::string completion_script(CompletionShell shell);

}  // namespace vellix::cli

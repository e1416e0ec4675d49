#pragma once
// The completion model: the command table read as what each shell has to
// offer, and the quoting helpers the shell writers share. Each shell's writer
// lives in its own completions_<shell>.cpp.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_tree.hpp"

namespace vellix::cli {

// What one argument position or option value completes to.
struct ValueSource {
  std::vector<std::string_view> words;  // possible values, then suggestions
  bool chips = false;                   // directories of the library root
};

struct OptionModel {
  std::string_view short_name;  // without the dash, may be empty
  std::string_view long_name;   // without the dashes
  std::string_view help;
  bool takes_value = false;
  std::string_view value_name;
  ValueSource values;
};

struct PositionalModel {
  std::string_view value_name;
  bool required = false;
  ValueSource values;
  bool many = false;  // takes every remaining word; only ever the last positional
};

struct CommandModel {
  std::string_view name;
  std::string_view about;
  std::vector<OptionModel> options;
  std::vector<PositionalModel> positionals;
};

inline constexpr std::string_view help_text = "Print help";
inline constexpr std::string_view version_text = "Print version";

// The subcommands of `tree` with their options (-h/--help added) and positionals.
std::vector<CommandModel> build_model(const std::vector<SubcommandSpec>& tree);
// The top level's own options: -h/--help and -V/--version.
std::vector<OptionModel> root_options();

// A word usable in a shell function name.
std::string identifier(std::string_view name);
// POSIX single quoting (bash and zsh).
std::string sh_quote(std::string_view s);
// fish single quoting: only backslash and quote are special.
std::string fish_quote(std::string_view s);
// Backslash before each of `specials`.
std::string escape_chars(std::string_view s, std::string_view specials);
// The options' spellings, each quoted and after a space.
std::string option_words(const std::vector<OptionModel>& options);
// The value words, each quoted and after a space.
std::string value_words(const ValueSource& v);

void write_bash(const std::vector<CommandModel>& commands, std::string_view command_name,
                std::ostream& out);
void write_zsh(const std::vector<CommandModel>& commands, std::string_view command_name,
               std::ostream& out);
void write_fish(const std::vector<CommandModel>& commands, std::string_view command_name,
                std::ostream& out);

}  // namespace vellix::cli

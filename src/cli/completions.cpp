/*
 * Turns the command table into a completion script for one shell. The table is first flattened
 * into a model of options and positionals, which is then handed to that shell's writer;
 * completion_script does this for the program's own table and returns the text. The model holds
 * views into the table's strings, so the table must outlive it.
 */
#include "cli/completions.hpp"

#include <sstream>

#include "cli/completion_model.hpp"

namespace vellix::cli {
namespace {

// Enforced values come before suggested ones, and after this merge the model no longer tells them
// apart.
ValueSource values_of(const ArgSpec& arg) {
  ValueSource v;
  v.words = arg.possible_values;
  v.words.insert(v.words.end(), arg.suggested_values.begin(), arg.suggested_values.end());
  v.chips = arg.completion == ValueCompletion::chip_names;
  return v;
}

// "--dry-run" becomes "dry-run" and "-j" becomes "j". An empty short flag stays empty, which
// option_words takes as having no short spelling.
std::string_view without_dashes(std::string_view flag) {
  while (!flag.empty() && flag.front() == '-') flag.remove_prefix(1);
  return flag;
}

}  // namespace

std::vector<CommandModel> build_model(const std::vector<SubcommandSpec>& tree) {
  std::vector<CommandModel> commands;
  for (const auto& entry : tree) {
    CommandModel cmd{entry.name, entry.about, {}, {}};
    for (const auto& arg : entry.args) {
      if (arg.form == ArgForm::positional) {
        cmd.positionals.push_back({arg.value_name, arg.required, values_of(arg), arg.many});
      } else {
        cmd.options.push_back({without_dashes(arg.short_flag), without_dashes(arg.flag), arg.help,
                               arg.form == ArgForm::long_option, arg.value_name, values_of(arg)});
      }
    }
    // The parser adds help to each subcommand by itself, so the table has no row for it and it is
    // added here.
    cmd.options.push_back({"h", "help", help_text, false, "", {}});
    commands.push_back(std::move(cmd));
  }
  return commands;
}

std::vector<OptionModel> root_options() {
  return {{"h", "help", help_text, false, "", {}}, {"V", "version", version_text, false, "", {}}};
}

std::string identifier(std::string_view name) {
  std::string out;
  for (const char c : name) {
    // "touch-pending" becomes "touch_pending". Names that differ only in punctuation would
    // collide.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(ok ? c : '_');
  }
  return out;
}

std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside POSIX single quotes, so the quote is closed, an escaped one
      // added, and a new quote opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

std::string fish_quote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out += "'";
  return out;
}

std::string escape_chars(std::string_view s, std::string_view specials) {
  std::string out;
  for (const char c : s) {
    if (specials.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string option_words(const std::vector<OptionModel>& options) {
  std::string out;
  for (const auto& o : options) {
    // Each word brings its own leading space, so the result can be appended directly after other
    // text.
    if (!o.short_name.empty()) out += " " + sh_quote("-" + std::string(o.short_name));
    out += " " + sh_quote("--" + std::string(o.long_name));
  }
  return out;
}

std::string value_words(const ValueSource& v) {
  std::string out;
  for (const auto w : v.words) out += " " + sh_quote(w);
  return out;
}

void generate_completions(CompletionShell shell, const std::vector<SubcommandSpec>& tree,
                          std::string_view command_name, std::ostream& out) {
  const auto commands = build_model(tree);
  switch (shell) {
    case CompletionShell::bash:
      write_bash(commands, command_name, out);
      break;
    case CompletionShell::zsh:
      write_zsh(commands, command_name, out);
      break;
    case CompletionShell::fish:
      write_fish(commands, command_name, out);
      break;
  }
}

CompletionShell completion_shell(std::string_view name) {
  if (name == "zsh") return CompletionShell::zsh;
  if (name == "fish") return CompletionShell::fish;
  // Unknown names also land here; the command line's shell argument is limited to the three names
  // beforehand.
  return CompletionShell::bash;
}

std::string completion_script(CompletionShell shell) {
  std::ostringstream out;
  generate_completions(shell, command_table(), program_name, out);
  return out.str();
}

}  // namespace vellix::cli

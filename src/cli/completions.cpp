#include "cli/completions.hpp"

#include <sstream>

#include "chip/layout.hpp"

namespace vellix::cli {
namespace {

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
};

struct CommandModel {
  std::string_view name;
  std::string_view about;
  std::vector<OptionModel> options;
  std::vector<PositionalModel> positionals;
};

constexpr std::string_view help_text = "Print help";
constexpr std::string_view version_text = "Print version";

ValueSource values_of(const ArgSpec& arg) {
  ValueSource v;
  v.words = arg.possible_values;
  v.words.insert(v.words.end(), arg.suggested_values.begin(), arg.suggested_values.end());
  v.chips = arg.completion == ValueCompletion::chip_names;
  return v;
}

std::string_view without_dashes(std::string_view flag) {
  while (!flag.empty() && flag.front() == '-') flag.remove_prefix(1);
  return flag;
}

std::vector<CommandModel> build_model(const std::vector<SubcommandSpec>& tree) {
  std::vector<CommandModel> commands;
  for (const auto& entry : tree) {
    CommandModel cmd{entry.name, entry.about, {}, {}};
    for (const auto& arg : entry.args) {
      if (arg.form == ArgForm::positional) {
        cmd.positionals.push_back({arg.value_name, arg.required, values_of(arg)});
      } else {
        cmd.options.push_back({without_dashes(arg.short_flag), without_dashes(arg.flag), arg.help,
                               arg.form != ArgForm::flag, arg.value_name, values_of(arg)});
      }
    }
    cmd.options.push_back({"h", "help", help_text, false, "", {}});
    commands.push_back(std::move(cmd));
  }
  return commands;
}

std::vector<OptionModel> root_options() {
  return {{"h", "help", help_text, false, "", {}}, {"V", "version", version_text, false, "", {}}};
}

// A word usable in a shell function name.
std::string identifier(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(ok ? c : '_');
  }
  return out;
}

// POSIX single quoting (bash and zsh).
std::string sh_quote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

// fish single quoting: only backslash and quote are special.
std::string fish_quote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out += "'";
  return out;
}

// Backslash before each of `specials`.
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

// ---------------------------------------------------------------- bash

void bash_offer_values(std::ostream& out, const ValueSource& v, const std::string& fn,
                       std::string_view indent) {
  if (!v.words.empty()) out << indent << "__" << fn << "_offer \"$cur\"" << value_words(v) << "\n";
  if (v.chips) out << indent << "__" << fn << "_chips \"$cur\"\n";
}

void write_bash(const std::vector<CommandModel>& commands, std::string_view command_name,
                std::ostream& out) {
  const std::string fn = identifier(command_name);
  out << "# bash completion for " << command_name << "\n\n";
  // Matching is done by hand rather than with `compgen -W`, which would
  // expand `$(...)` and the like inside a chip directory's name.
  out << "__" << fn << "_offer() {\n"
      << "    local cur=\"$1\" w\n"
      << "    shift\n"
      << "    for w in \"$@\"; do\n"
      << "        [[ \"$w\" == \"$cur\"* ]] && COMPREPLY+=(\"$w\")\n"
      << "    done\n"
      << "    return 0\n"
      << "}\n\n";
  out << "__" << fn << "_chips() {\n"
      << "    local root=" << sh_quote(chip::default_library_root) << " d n restore\n"
      << "    [[ -n \"${TESSLING_LIBRARY+set}\" ]] && root=\"$TESSLING_LIBRARY\"\n"
      << "    restore=\"$(shopt -p nullglob failglob)\"\n"
      << "    shopt -s nullglob\n"
      << "    shopt -u failglob\n"
      << "    for d in \"${root:+$root/}\"*/; do\n"
      << "        n=\"${d%/}\"\n"
      << "        n=\"${n##*/}\"\n"
      << "        [[ \"$n\" == \"$1\"* ]] && COMPREPLY+=(\"$n\")\n"
      << "    done\n"
      << "    eval \"$restore\"\n"
      << "    return 0\n"
      << "}\n\n";

  out << "_" << fn << "() {\n"
      << "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"\" cmd=\"\" npos=0 i w\n"
      << "    (( COMP_CWORD > 0 )) && prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      << "    # \"--opt=value\" arrives split at the '=' (COMP_WORDBREAKS).\n"
      << "    if [[ \"$cur\" == \"=\" ]]; then\n"
      << "        cur=\"\"\n"
      << "    elif [[ \"$prev\" == \"=\" ]] && (( COMP_CWORD > 1 )); then\n"
      << "        prev=\"${COMP_WORDS[COMP_CWORD-2]}\"\n"
      << "    fi\n"
      << "    for (( i = 1; i < COMP_CWORD; i++ )); do\n"
      << "        w=\"${COMP_WORDS[i]}\"\n"
      << "        if [[ -z \"$cmd\" ]]; then\n"
      << "            [[ \"$w\" == -* ]] || cmd=\"$w\"\n"
      << "            continue\n"
      << "        fi\n"
      << "        case \"$cmd $w\" in\n";
  for (const auto& c : commands) {
    for (const auto& o : c.options) {
      if (!o.takes_value) continue;
      out << "            " << sh_quote(std::string(c.name) + " --" + std::string(o.long_name));
      if (!o.short_name.empty()) {
        out << "|" << sh_quote(std::string(c.name) + " -" + std::string(o.short_name));
      }
      out << ")\n"
          << "                [[ \"${COMP_WORDS[i+1]}\" == \"=\" ]] && (( i++ ))\n"
          << "                (( i++ )) ;;\n";
    }
  }
  out << "            *) [[ \"$w\" == -* ]] || (( npos++ )) ;;\n"
      << "        esac\n"
      << "    done\n"
      << "    COMPREPLY=()\n"
      << "    case \"$cmd\" in\n"
      << "        '')\n"
      << "            if [[ \"$cur\" == -* ]]; then\n"
      << "                __" << fn << "_offer \"$cur\"" << option_words(root_options()) << "\n"
      << "            else\n"
      << "                __" << fn << "_offer \"$cur\"";
  for (const auto& c : commands) out << " " << sh_quote(c.name);
  out << "\n"
      << "            fi ;;\n";
  for (const auto& c : commands) {
    out << "        " << sh_quote(c.name) << ")\n";
    bool any_valued = false;
    for (const auto& o : c.options) any_valued = any_valued || o.takes_value;
    if (any_valued) {
      out << "            case \"$prev\" in\n";
      for (const auto& o : c.options) {
        if (!o.takes_value) continue;
        out << "                " << sh_quote("--" + std::string(o.long_name));
        if (!o.short_name.empty()) out << "|" << sh_quote("-" + std::string(o.short_name));
        out << ")\n";
        bash_offer_values(out, o.values, fn, "                    ");
        out << "                    return 0 ;;\n";
      }
      out << "            esac\n";
    }
    out << "            if [[ \"$cur\" == -* ]]; then\n"
        << "                __" << fn << "_offer \"$cur\"" << option_words(c.options) << "\n"
        << "                return 0\n"
        << "            fi\n";
    if (!c.positionals.empty()) {
      out << "            case \"$npos\" in\n";
      for (std::size_t i = 0; i < c.positionals.size(); ++i) {
        out << "                " << i << ")\n";
        bash_offer_values(out, c.positionals[i].values, fn, "                    ");
        out << "                    ;;\n";
      }
      out << "            esac\n";
    }
    out << "            ;;\n";
  }
  out << "    esac\n"
      << "    return 0\n"
      << "}\n\n"
      << "complete -F _" << fn << " " << command_name << "\n";
}

// ---------------------------------------------------------------- zsh

std::string zsh_value_action(const ValueSource& v, const std::string& fn) {
  if (v.chips && v.words.empty()) return "__" + fn + "_chips";
  if (v.chips) {
    // Both: the fixed words and the chip names.
    std::string words;
    for (const auto w : v.words) words += " " + escape_chars(w, "\\' ()");
    return "{__" + fn + "_chips; compadd -" + words + "}";
  }
  std::string words;
  for (const auto w : v.words) {
    if (!words.empty()) words += " ";
    words += escape_chars(w, "\\ ():'");
  }
  return "(" + words + ")";
}

std::string zsh_option_specs(const std::vector<OptionModel>& options, const std::string& fn) {
  std::string out;
  for (const auto& o : options) {
    const std::string desc = "[" + escape_chars(o.help, "\\[]:") + "]";
    const std::string long_flag = "--" + std::string(o.long_name);
    if (o.takes_value) {
      const std::string spec = desc + ":" + escape_chars(o.value_name, ":\\") + ":" +
                               zsh_value_action(o.values, fn);
      if (!o.short_name.empty()) {
        const std::string short_flag = "-" + std::string(o.short_name);
        out += " \\\n    " + sh_quote("(" + short_flag + " " + long_flag + ")") + "{" +
               short_flag + "+," + long_flag + "=}" + sh_quote(spec);
      } else {
        out += " \\\n    " + sh_quote(long_flag + "=" + spec);
      }
      continue;
    }
    if (o.long_name != "help" && o.long_name != "version") {
      out += " \\\n    " + sh_quote(long_flag + desc);
      continue;
    }
    // Help and version end the command line: nothing else is offered after them.
    if (!o.short_name.empty()) {
      out += " \\\n    '(- *)'{-" + std::string(o.short_name) + ",--" + std::string(o.long_name) +
             "}" + sh_quote(desc);
    } else {
      out += " \\\n    " + sh_quote("(- *)--" + std::string(o.long_name) + desc);
    }
  }
  return out;
}

void write_zsh(const std::vector<CommandModel>& commands, std::string_view command_name,
               std::ostream& out) {
  const std::string fn = identifier(command_name);
  out << "#compdef " << command_name << "\n\n";
  out << "__" << fn << "_chips() {\n"
      << "    local root=" << sh_quote(chip::default_library_root) << " expl\n"
      << "    (( ${+TESSLING_LIBRARY} )) && root=\"$TESSLING_LIBRARY\"\n"
      << "    local -a chips\n"
      << "    chips=( ${root:+$root/}*(N-/:t) )\n"
      << "    _wanted chips expl 'chip MPN' compadd -a chips\n"
      << "}\n\n";
  out << "_" << fn << "() {\n"
      << "    local curcontext=\"$curcontext\" state line ret=1\n"
      << "    typeset -A opt_args\n"
      << "    local -a subcommands\n"
      << "    _arguments -C" << zsh_option_specs(root_options(), fn) << " \\\n"
      << "        ':command:->command' \\\n"
      << "        '*::argument:->argument' && ret=0\n"
      << "    case $state in\n"
      << "        (command)\n"
      << "            subcommands=(\n";
  for (const auto& c : commands) {
    out << "                "
        << sh_quote(escape_chars(c.name, ":\\") + ":" + std::string(c.about)) << "\n";
  }
  out << "            )\n"
      << "            _describe -t commands " << sh_quote(std::string(command_name) + " command")
      << " subcommands && ret=0\n"
      << "            ;;\n"
      << "        (argument)\n"
      << "            curcontext=\"${curcontext%:*:*}:" << fn << "-$line[1]:\"\n"
      << "            case $line[1] in\n";
  for (const auto& c : commands) {
    out << "                (" << escape_chars(c.name, "\\ ()|*?[]<>~#^") << ")\n"
        << "                    _arguments" << zsh_option_specs(c.options, fn);
    for (const auto& p : c.positionals) {
      const std::string entry = std::string(p.required ? ":" : "::") +
                               escape_chars(p.value_name, ":\\") + ":" +
                               zsh_value_action(p.values, fn);
      out << " \\\n    " << sh_quote(entry);
    }
    out << " && ret=0\n"
        << "                    ;;\n";
  }
  out << "            esac\n"
      << "            ;;\n"
      << "    esac\n"
      << "    return ret\n"
      << "}\n\n"
      << "if [[ \"${funcstack[1]}\" == \"_" << fn << "\" ]]; then\n"
      << "    _" << fn << " \"$@\"\n"
      << "else\n"
      << "    compdef _" << fn << " " << command_name << "\n"
      << "fi\n";
}

// ---------------------------------------------------------------- fish

void write_fish(const std::vector<CommandModel>& commands, std::string_view command_name,
                std::ostream& out) {
  const std::string fn = identifier(command_name);
  const std::string cmd = fish_quote(command_name);
  out << "# fish completion for " << command_name << "\n\n";
  // Prints "{subcommand}:{n}" for the word under the cursor: n is the index
  // of the positional argument being typed, or "value" when the word is the
  // value of an option.
  out << "function __" << fn << "_state\n"
      << "    set -l tokens (commandline -opc)\n"
      << "    set -e tokens[1]\n"
      << "    set -l cmd ''\n"
      << "    set -l n 0\n"
      << "    set -l skip 0\n"
      << "    for t in $tokens\n"
      << "        if test $skip -eq 1\n"
      << "            set skip 0\n"
      << "            continue\n"
      << "        end\n"
      << "        if test -z \"$cmd\"\n"
      << "            if not string match -q -- '-*' $t\n"
      << "                set cmd $t\n"
      << "            end\n"
      << "            continue\n"
      << "        end\n"
      << "        if contains -- \"$cmd $t\"";
  for (const auto& c : commands) {
    for (const auto& o : c.options) {
      if (o.takes_value) out << " " << fish_quote(std::string(c.name) + " --" + std::string(o.long_name));
    }
  }
  out << "\n"
      << "            set skip 1\n"
      << "        else if not string match -q -- '-*' $t\n"
      << "            set n (math $n + 1)\n"
      << "        end\n"
      << "    end\n"
      << "    if test $skip -eq 1\n"
      << "        set n value\n"
      << "    end\n"
      << "    echo \"$cmd:$n\"\n"
      << "end\n\n";
  out << "function __" << fn << "_at\n"
      << "    test (__" << fn << "_state) = \"$argv[1]:$argv[2]\"\n"
      << "end\n\n";
  out << "function __" << fn << "_in\n"
      << "    string match -q -- \"$argv[1]:*\" (__" << fn << "_state)\n"
      << "end\n\n";
  out << "function __" << fn << "_chips\n"
      << "    set -l root " << fish_quote(chip::default_library_root) << "\n"
      << "    set -q TESSLING_LIBRARY; and set root \"$TESSLING_LIBRARY\"\n"
      << "    set -l dirs\n"
      << "    if test -n \"$root\"\n"
      << "        set dirs $root/*/\n"
      << "    else\n"
      << "        set dirs */\n"
      << "    end\n"
      << "    for d in $dirs\n"
      << "        string replace -r '/$' '' -- $d | string replace -r '^.*/' ''\n"
      << "    end\n"
      << "end\n\n";

  const auto values_arg = [&](const ValueSource& v) {
    std::string words;
    for (const auto w : v.words) {
      if (!words.empty()) words += " ";
      words += std::string(w);
    }
    if (v.chips) words += std::string(words.empty() ? "" : " ") + "(__" + fn + "_chips)";
    return fish_quote(words);
  };
  const auto option_line = [&](const std::string& condition, const OptionModel& o) {
    out << "complete -c " << cmd << " -n " << fish_quote(condition);
    if (!o.short_name.empty()) out << " -s " << o.short_name;
    out << " -l " << o.long_name;
    if (o.takes_value) out << " -x -a " << values_arg(o.values);
    out << " -d " << fish_quote(o.help) << "\n";
  };

  // Chip names and fixed values only: never file names.
  out << "complete -c " << cmd << " -f\n";
  const std::string at_root = "__" + fn + "_at '' 0";
  for (const auto& o : root_options()) option_line(at_root, o);
  for (const auto& c : commands) {
    out << "complete -c " << cmd << " -n " << fish_quote(at_root) << " -a "
        << fish_quote(c.name) << " -d " << fish_quote(c.about) << "\n";
  }
  for (const auto& c : commands) {
    const std::string quoted_name = sh_quote(c.name);
    for (const auto& o : c.options) option_line("__" + fn + "_in " + quoted_name, o);
    for (std::size_t i = 0; i < c.positionals.size(); ++i) {
      const auto& p = c.positionals[i];
      if (p.values.words.empty() && !p.values.chips) continue;
      out << "complete -c " << cmd << " -n "
          << fish_quote("__" + fn + "_at " + quoted_name + " " + std::to_string(i)) << " -a "
          << values_arg(p.values) << "\n";
    }
  }
}

}  // namespace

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

std::string completion_script(CompletionShell shell) {
  std::ostringstream out;
  generate_completions(shell, command_table(), program_name, out);
  return out.str();
}

}  // namespace vellix::cli

/*
 * Builds the zsh completion script, which leaves the parsing of the command line to `_arguments`.
 * A first call handles the root options and the subcommand name, and a second one, chosen by that
 * name, handles the subcommand's own options and positionals. The helpers turn the command model
 * into spec strings, escaped first for the spec syntax and then quoted for the shell; swapping the
 * two would break both.
 */
#include <ostream>

#include "chip/layout.hpp"
#include "cli/completion_model.hpp"

namespace vellix::cli {
namespace {

// Returns the action part of a spec: the chips function alone, a braced command for words and
// chips together, or a list such as `(a b)` for words alone. With neither it is the empty list
// `()`.
std::string zsh_value_action(const ValueSource& v, const std::string& fn) {
  if (v.chips && v.words.empty()) return "__" + fn + "_chips";
  if (v.chips) {
    // Both: the fixed words and the chip names.
    std::string words;
    for (const auto w : v.words) words += " " + escape_chars(w, "\\' ()");
    // The lone dash ends compadd's own options, so a word that begins with a dash is still added
    // as a match.
    return "{__" + fn + "_chips; compadd -" + words + "}";
  }
  std::string words;
  for (const auto w : v.words) {
    if (!words.empty()) words += " ";
    words += escape_chars(w, "\\ ():'");
  }
  return "(" + words + ")";
}

std::string zsh_option_forms(const std::vector<OptionModel>& options, const std::string& fn) {
  std::string out;
  for (const auto& o : options) {
    const std::string desc = "[" + escape_chars(o.help, "\\[]:") + "]";
    const std::string long_flag = "--" + std::string(o.long_name);
    if (o.takes_value) {
      const std::string form = desc + ":" + escape_chars(o.value_name, ":\\") + ":" +
                               zsh_value_action(o.values, fn);
      if (!o.short_name.empty()) {
        const std::string short_flag = "-" + std::string(o.short_name);
        // Gives '(-o --opt)'{-o+,--opt=}'[help]:name:action'. The braces stay outside the quotes
        // so that zsh expands them into two specs, and the list in front stops one form being
        // offered after the other. `+` and `=` let the value share the option's word or follow as
        // the next.
        out += " \\\n    " + sh_quote("(" + short_flag + " " + long_flag + ")") + "{" +
               short_flag + "+," + long_flag + "=}" + sh_quote(form);
      } else {
        out += " \\\n    " + sh_quote(long_flag + "=" + form);
      }
      continue;
    }
    // Help and version end the command line: nothing else is offered after them.
    // Other flags are plain switches.
    if (!o.short_name.empty()) {
      out += " \\\n    '(- *)'{-" + std::string(o.short_name) + ",--" + std::string(o.long_name) +
             "}" + sh_quote(desc);
    } else if (o.long_name == "help" || o.long_name == "version") {
      out += " \\\n    " + sh_quote("(- *)--" + std::string(o.long_name) + desc);
    } else {
      out += " \\\n    " + sh_quote("--" + std::string(o.long_name) + desc);
    }
  }
  return out;
}

}  // namespace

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
      << "    _arguments -C" << zsh_option_forms(root_options(), fn) << " \\\n"
      << "        ':command:->command' \\\n"
      << "        '*::argument:->argument' && ret=0\n"
      << "    case $state in\n"
      << "        (command)\n"
      << "            subcommands=(\n";
  // The first bare colon parts the name from its description, so only colons in the name need
  // escaping.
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
    // The name stands unquoted as a case pattern, so pattern characters in it are escaped to match
    // literally.
    out << "                (" << escape_chars(c.name, "\\ ()|*?[]<>~#^") << ")\n"
        << "                    _arguments" << zsh_option_forms(c.options, fn);
    // The `*::` spec of the outer call has narrowed the words to those from the subcommand on, so
    // the first positional here is the word after it. One colon marks a required word, two an
    // optional one.
    for (const auto& p : c.positionals) {
      // A positional that takes many is zsh's rest argument, offered at every word from here on.
      const std::string entry = std::string(p.many ? "*::" : p.required ? ":" : "::") +
                               escape_chars(p.value_name, ":\\") + ":" +
                               zsh_value_action(p.values, fn);
      out << " \\\n    " << sh_quote(entry);
    }
    out << " && ret=0\n"
        << "                    ;;\n";
  }
  // When autoloaded, the file's body itself runs as the completion function, so it must call the
  // function it has just defined or the first completion would offer nothing. When sourced, it
  // only registers the function.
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

}  // namespace vellix::cli

/*
 * Builds the fish completion script: shell functions first, then `complete` lines that call them
 * as conditions. The state function replays the tokens before the cursor and prints the subcommand
 * with a position, and the small test functions compare that text with their arguments. Nothing is
 * remembered between calls, as the state is worked out anew from the command line for each test.
 */
#include <ostream>

#include "chip/layout.hpp"
#include "cli/completion_model.hpp"

namespace vellix::cli {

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
  // Continues the open `contains` line with pairs such as 'sub --opt' and 'sub -o'. The subcommand
  // is part of the pair because one option name may take a value in one subcommand and not in
  // another.
  for (const auto& c : commands) {
    for (const auto& o : c.options) {
      if (!o.takes_value) continue;
      out << " " << fish_quote(std::string(c.name) + " --" + std::string(o.long_name));
      if (!o.short_name.empty()) {
        out << " " << fish_quote(std::string(c.name) + " -" + std::string(o.short_name));
      }
    }
  }
  // A value option sets skip, and the next token is dropped uncounted. If skip is still 1 after
  // the loop, the value is the word being typed and the position reads `value`, which no numeric
  // test matches. `--opt=x` is a single token that matches no pair, and its dash keeps it from
  // being counted.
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
  // Holds at whatever position of the subcommand, so its options stay on offer after any number of
  // positional words.
  out << "function __" << fn << "_in\n"
      << "    string match -q -- \"$argv[1]:*\" (__" << fn << "_state)\n"
      << "end\n\n";
  bool any_many = false;
  for (const auto& c : commands) {
    for (const auto& p : c.positionals) any_many = any_many || p.many;
  }
  // The digits test stands before -ge because the position may be the word `value`, which cannot
  // be compared as a number.
  if (any_many) {
    // True from positional index $argv[2] of subcommand $argv[1] onwards, for
    // a positional that takes every remaining word.
    out << "function __" << fn << "_from\n"
        << "    set -l state (string split -r -m1 ':' -- (__" << fn << "_state))\n"
        << "    test \"$state[1]\" = \"$argv[1]\"\n"
        << "    and string match -qr '^[0-9]+$' -- \"$state[2]\"\n"
        << "    and test \"$state[2]\" -ge \"$argv[2]\"\n"
        << "end\n\n";
  }
  // A TESSLING_LIBRARY that is set but empty still replaces the default, and then the current
  // directory is listed. The two replacements turn `lib/ABC/` into `lib/ABC` and then into `ABC`.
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

  // Builds the single argument of -a. Fish evaluates it at completion time, so the quoted chips
  // call runs then and not when the script is loaded. Words are joined by plain spaces, so a word
  // must hold none itself.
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
  // Before a subcommand is typed the state is `:0`, so root options and subcommand names both go
  // away once there is one.
  const std::string at_root = "__" + fn + "_at '' 0";
  for (const auto& o : root_options()) option_line(at_root, o);
  for (const auto& c : commands) {
    out << "complete -c " << cmd << " -n " << fish_quote(at_root) << " -a "
        << fish_quote(c.name) << " -d " << fish_quote(c.about) << "\n";
  }
  for (const auto& c : commands) {
    // Quoted here for the command inside the condition; the whole condition is quoted once more
    // when it is written.
    const std::string quoted_name = sh_quote(c.name);
    for (const auto& o : c.options) option_line("__" + fn + "_in " + quoted_name, o);
    for (std::size_t i = 0; i < c.positionals.size(); ++i) {
      const auto& p = c.positionals[i];
      if (p.values.words.empty() && !p.values.chips) continue;
      const bool rest = p.many && i + 1 == c.positionals.size();
      out << "complete -c " << cmd << " -n "
          << fish_quote("__" + fn + (rest ? "_from " : "_at ") + quoted_name + " " +
                        std::to_string(i))
          << " -a "
          << values_arg(p.values) << "\n";
    }
  }
}

}  // namespace vellix::cli

/*
 * Builds the bash completion script as text, piece after piece. The script's main function walks
 * the words before the cursor to find the subcommand and count its positional words, then chooses
 * what to offer from the previous word, a leading dash or that count. Its helpers append their
 * matches to COMPREPLY, which is why it is emptied before the first of them runs. The command
 * model supplies the case arms written between the fixed pieces.
 */
#include <ostream>
#include <string>

#include "chip/layout.hpp"
#include "cli/completion_model.hpp"

namespace vellix::cli {
namespace {

// Writes up to two shell lines into a case arm, one for the fixed words and one for chip names; a
// source with neither leaves the arm without an offer. The lines read the main function's local
// `cur`.
void bash_offer_values(std::ostream& out, const ValueSource& v, const std::string& fn,
                       std::string_view indent) {
  if (!v.words.empty()) out << indent << "__" << fn << "_offer \"$cur\"" << value_words(v) << "\n";
  if (v.chips) out << indent << "__" << fn << "_chips \"$cur\"\n";
}

}  // namespace

void write_bash(const std::vector<CommandModel>& commands, std::string_view command_name,
                std::ostream& out) {
  // Function names in the script are built from this form of the name; the header and the final
  // `complete` line keep command_name as given.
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
  // The typed prefix of a word, its quoting taken off without running
  // anything in it (no eval): backslashes, '...' and "..." only.
  out << "__" << fn << "_dequote() {\n"
      << "    local in=\"$1\" out=\"\" c q=\"\" i\n"
      << "    for (( i = 0; i < ${#in}; i++ )); do\n"
      << "        c=\"${in:i:1}\"\n"
      << "        if [[ \"$q\" == \"'\" ]]; then\n"
      << "            if [[ \"$c\" == \"'\" ]]; then q=\"\"; else out+=\"$c\"; fi\n"
      << "        elif [[ \"$c\" == '\\' ]] && (( i + 1 < ${#in} )); then\n"
      << "            (( i++ ))\n"
      << "            out+=\"${in:i:1}\"\n"
      << "        elif [[ \"$c\" == '\"' ]]; then\n"
      << "            if [[ -n \"$q\" ]]; then q=\"\"; else q='\"'; fi\n"
      << "        elif [[ \"$c\" == \"'\" && -z \"$q\" ]]; then\n"
      << "            q=\"'\"\n"
      << "        else\n"
      << "            out+=\"$c\"\n"
      << "        fi\n"
      << "    done\n"
      << "    printf '%s' \"$out\"\n"
      << "}\n\n";
  // A chip directory's name is downloaded text: what goes back to readline
  // is quoted (`printf %q`) so the entered line holds it as exactly one word
  // and no character of it is read as shell syntax.
  out << "__" << fn << "_chips() {\n"
      << "    local root=" << sh_quote(chip::default_library_root)
      << " d n q restore want\n"
      << "    want=\"$(__" << fn << "_dequote \"$1\")\"\n"
      << "    [[ -n \"${TESSLING_LIBRARY+set}\" ]] && root=\"$TESSLING_LIBRARY\"\n"
      << "    restore=\"$(shopt -p nullglob failglob)\"\n"
      << "    shopt -s nullglob\n"
      << "    shopt -u failglob\n"
      << "    for d in \"${root:+$root/}\"*/; do\n"
      << "        n=\"${d%/}\"\n"
      << "        n=\"${n##*/}\"\n"
      << "        if [[ \"$n\" == \"$want\"* ]]; then\n"
      << "            printf -v q '%q' \"$n\"\n"
      << "            COMPREPLY+=(\"$q\")\n"
      << "        fi\n"
      << "    done\n"
      << "    eval \"$restore\"\n"
      << "    return 0\n"
      << "}\n\n";

  // For `--opt=va` the words are `--opt`, `=` and `va`: prev is `=`, so it is moved back to
  // `--opt`. With the cursor right after the `=`, cur becomes empty and prev is the option
  // already. The loop starts at 1 to pass over the program's name.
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
  // One arm for each option that takes a value, so that the value is not counted as a positional
  // word. With the option at i=2, `=` at 3 and the value at 4, the arm moves i to 4 and the loop's
  // own step goes on to 5.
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
  // This arm has to follow the option arms, since case takes the first match. A dash word that
  // reaches it leaves npos unchanged.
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
      // Runs before the dash check, so the word after a value option gets that option's values or
      // nothing; the `return 0` keeps positional values out.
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
        // Earlier counts are matched above, so `*` is every count from here up.
        const bool rest = c.positionals[i].many && i + 1 == c.positionals.size();
        // npos counts the finished positional words, so 0 is the first. Two positionals of which
        // the last takes many give the arms `0)` and `*)`; if the last takes one word, a third
        // word matches no arm and gets no offer.
        out << "                " << (rest ? std::string("*") : std::to_string(i)) << ")\n";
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

}  // namespace vellix::cli

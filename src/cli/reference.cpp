/*
 * Holds the tables of environment variables, exit statuses and files, and lays the first two out
 * as the footer of the root help. Each table is built on its first call and handed out by
 * reference, so the help and the manual page read the same entries. The texts keep their
 * backticks: the manual page turns them into bold, while append_rows prints them as they stand.
 */
#include "cli/reference.hpp"

#include "cli/install.hpp"
#include "chip/layout.hpp"
#include "tools/build_config.hpp"

namespace vellix::cli {

// The entries own their text but only view their names, so a name must refer to storage that
// outlives the table, such as a string literal.
const std::vector<ReferenceEntry>& environment_table() {
  // As a function-local static the table is initialised once, even with several threads calling,
  // and the reference returned stays valid for the rest of the run.
  static const std::vector<ReferenceEntry> table = {
      {"TESSLING_LIBRARY",
       std::string("The library root, taken verbatim (an empty value means the working "
                   "directory). Default: ") +
           chip::default_library_root},
      {"TARNMESH_SERVICE_API",
       std::string("Base URL of the render service used for renders. Default: ") +
           tools::build::default_service_url},
      {std::string_view(skill_url_variable),
       std::string("URL of the skill file that `install` fetches (https, or http to this "
                   "machine). Default: ") +
           tools::build::skill_url},
      {"XDG_DATA_HOME",
       "Where `install` puts the bash completion file: "
       "$XDG_DATA_HOME/bash-completion/completions/vellix, or "
       "$BASH_COMPLETION_USER_DIR/completions/vellix when that is set. "
       "Default: $HOME/.local/share"},
      {"HOME",
       std::string("Home directory for the skill file, the completion file and .bashrc. "
                   "Default when unset: ") +
           std::string(fallback_home)},
      {"TMPDIR", "Where scratch files go. Default: /tmp"},
      {"PATH", "Where kicad-cli, service-quorral and tarnmesh are found"},
      {"VELLIX_TOOL_TIMEOUT",
       "Seconds an export (kicad-cli, service-quorral, tarnmesh features) may run before it "
       "is ended and its kind fails. Default: 600"},
      {"VELLIX_PROBE_TIMEOUT",
       "Seconds a `health` or `config` probe may run before it counts as missing. Default: 30"},
      {"VELLIX_MODEL_PROBE",
       "The program `check` reads 3D models with (within VELLIX_PROBE_TIMEOUT seconds); its "
       "answers are cached by the model's content in $XDG_CACHE_HOME/vellix/model-probe "
       "(else $HOME/.cache/vellix/model-probe). Default: vellix-model-probe beside vellix, "
       "else ../libexec/vellix/vellix-model-probe from it"},
      {"NO_COLOR", "When set and not empty, lines on a terminal are printed without colour"},
  };
  return table;
}

// Statuses are kept as strings to share the entry type with the other tables. 130 is 128 plus
// SIGINT's number 2, the same sum the signal handler in main.cpp exits with.
const std::vector<ReferenceEntry>& exit_status_table() {
  static const std::vector<ReferenceEntry> table = {
      {"0", "The command did its work, or help or version was printed"},
      {"1",
       "The command could not do its work: chip not in the library, listing or writing "
       "failed, a --kind value not accepted, a render error in `once`, a chip `check` "
       "cannot read"},
      {"2", "Usage error; `health` found a problem; `install` aborted"},
      {"3",
       "A render ran but at least one thumbnail kind did not render (for `scan`, only with "
       "--strict); `check` or `scan --check` found a disagreement"},
      {"130", "`scan` was stopped by Ctrl-C after the chips under way had finished"},
  };
  return table;
}

// One entry may name several files that share a description. help_footer leaves this table out;
// the manual page prints it under FILES.
const std::vector<ReferenceEntry>& files_table() {
  static const std::vector<ReferenceEntry> table = {
      {"$TESSLING_LIBRARY/MPN/MPN.kicad_sym, MPN.kicad_mod, MPN.step",
       "The chip's sources, read"},
      {"$TESSLING_LIBRARY/MPN/MPN-symbol.svg, MPN-footprint.svg, MPN-3d-iso*.png, "
       "MPN-thumbs.json",
       "The thumbnails and the manifest, written beside the sources"},
      {"$TESSLING_LIBRARY/MPN/MPN-features.json, MPN-fit.svg",
       "The 3D model's measured box, read by `check`; the fit picture `check` writes"},
      {"$TESSLING_LIBRARY/MPN/.thumb-pending",
       "Marks a chip out of date; `scan` renders the chips that carry it"},
      {"$TESSLING_LIBRARY/MPN/.thumb-errors.json", "What failed in the last render of a chip"},
      {"$TESSLING_LIBRARY/MPN/.thumb-state.json",
       "What each thumbnail was made from; `status --all` and `scan --changed` compare it"},
      {"$TESSLING_LIBRARY/MPN/.thumb-lock",
       "Locked while a chip renders (made on first render, mode 0600, kept); `once` and "
       "`rerender` wait for it, `scan` passes a locked chip by"},
      {"$TESSLING_LIBRARY/index.html",
       "The catalogue page, written by `catalogue` and `scan --catalogue`"},
      {"~/.claude/skills/vellix/SKILL.md", "The assistant skill file written by `install`"},
      {"$XDG_DATA_HOME/bash-completion/completions/vellix",
       "Bash completions written by `install`"},
      {"~/.bashrc",
       "Gets a completion hook from `install` where bash-completion is not installed"},
  };
  return table;
}

namespace {

// Two-column block in the help's own layout: names indented by two, text
// from the column where subcommand descriptions start, wrapped at 80
// columns (a long name puts its text on the next line).
void append_rows(std::string& out, const std::vector<ReferenceEntry>& rows) {
  constexpr std::size_t column = 30;
  constexpr std::size_t width = 80;
  for (const auto& row : rows) {
    std::string line = "  " + std::string(row.name);
    // At least one space must stay between name and text. With the indent of two, a name of 27
    // characters fills 29 columns and still fits; one of 28 gets a line to itself.
    if (line.size() + 1 > column) {
      out += line + "\n";
      line.clear();
    }
    // Pads a short name up to the text column, or makes the blank indent when the name has just
    // been written out and the line cleared.
    line.resize(column, ' ');
    std::size_t at = 0;
    bool first_word = true;
    while (at < row.text.size()) {
      std::size_t end = row.text.find(' ', at);
      // The last word has no space after it and runs to the end of the text.
      if (end == std::string::npos) end = row.text.size();
      const std::string_view word(row.text.data() + at, end - at);
      // The 1 is the space before the word: at 74 columns a word of 5 letters ends at exactly 80
      // and stays, one of 6 moves down. The first word of a line is never moved, so a word wider
      // than the 50 columns available overruns the width instead of leaving an empty line before
      // it.
      if (!first_word && line.size() + 1 + word.size() > width) {
        out += line + "\n";
        line.assign(column, ' ');
        // The indent already separates the word from the margin, so no further space is put before
        // it.
        first_word = true;
      }
      if (!first_word) line += ' ';
      line += word;
      first_word = false;
      // Steps over the space; after the last word this lands past the end of the text and stops
      // the loop.
      at = end + 1;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still held
    // here.
    out += line + "\n";
  }
}

}  // namespace

// Each heading is written flush left, with a blank line between the two sections and a line feed
// at the end of the last row.
std::string help_footer() {
  std::string out = "ENVIRONMENT:\n";
  append_rows(out, environment_table());
  out += "\nEXIT STATUS:\n";
  append_rows(out, exit_status_table());
  return out;
}

}  // namespace vellix::cli

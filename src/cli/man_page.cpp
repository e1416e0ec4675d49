/*
 * Turns the command tree and the reference tables into roff source on the given stream. The fixed
 * text in write_man_page is written with its escapes already in place, while names, flags and help
 * text pass through roff or roff_prose first, so that none of it is read as markup. Names go
 * through roff, which leaves backticks alone; paragraphs go through roff_prose, which turns them
 * into font changes. Nothing is kept between calls, and the sections follow the order of the tree
 * and of the tables.
 */
#include "cli/man_page.hpp"

#include <string>
#include <string_view>

#include "cli/reference.hpp"

namespace vellix::cli {
namespace {

// Text safe inside a roff line: backslashes and hyphens escaped, and a
// leading '.' or '\'' kept from being read as a request.
void append_escaped(char c, std::string& out) {
  // A bare backslash would start a roff escape. A bare hyphen may be set as a typographic hyphen,
  // and an option copied from the page would then not work.
  if (c == '\\') {
    out += "\\e";
  } else if (c == '-') {
    out += "\\-";
  } else {
    out.push_back(c);
  }
}

std::string roff(std::string_view text) {
  std::string out;
  for (const char c : text) append_escaped(c, out);
  // Only the first character of the whole text is guarded, so the text must hold no line breaks.
  // The zero-width \& prints nothing: ".bashrc" becomes "\&.bashrc" and still shows as ".bashrc".
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// A paragraph of the help text: `code` spans become bold.
std::string roff_prose(std::string_view text) {
  std::string out;
  bool in_code = false;
  for (const char c : text) {
    if (c == '`') {
      // Backticks come in pairs: the first switches to bold, the next back to roman, and neither
      // is printed.
      out += in_code ? "\\fR" : "\\fB";
      in_code = !in_code;
      continue;
    }
    append_escaped(c, out);
  }
  // An unpaired backtick would otherwise leave the rest of the page in bold.
  if (in_code) out += "\\fR";
  // Text that opens with a code span starts with "\fB" here, so a dot inside the span is no longer
  // first on the line and needs no guard.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// One line: the command in bold, its arguments in italics, optional ones in brackets.
void write_synopsis_of(const SubcommandSpec& cmd, std::ostream& out) {
  out << "\\fBvellix " << roff(cmd.name) << "\\fR";
  for (const auto& arg : cmd.args) {
    // Flags and options are bracketed whatever `required` says; it decides only between the two
    // positional forms below.
    if (arg.form == ArgForm::long_flag) {
      out << " [\\fB" << roff(arg.flag) << "\\fR]";
    } else if (arg.form == ArgForm::long_option) {
      out << " [\\fB" << roff(arg.flag) << "\\fR \\fI" << roff(arg.value_name) << "\\fR]";
    } else if (arg.required) {
      out << " \\fI" << roff(arg.value_name) << "\\fR";
    } else {
      out << " [\\fI" << roff(arg.value_name) << "\\fR]";
    }
  }
  out << "\n";
}

void write_arg(const ArgSpec& arg, std::ostream& out) {
  // .TP takes the next output line as the tag and what follows as the indented body, so each
  // branch below must write exactly one line.
  out << ".TP\n";
  if (arg.form == ArgForm::long_flag) {
    out << ".B " << roff(arg.flag) << "\n";
  } else if (arg.form == ArgForm::long_option) {
    out << "\\fB" << roff(arg.flag) << "\\fR \\fI" << roff(arg.value_name) << "\\fR\n";
  } else {
    out << ".I " << roff(arg.value_name) << "\n";
  }
  std::string text = described_help(arg);
  // The full stop goes in before the default is appended: "Port number" with a default of 80
  // becomes "Port number. Default: 80."
  if (!text.empty() && text.back() != '.') text += '.';
  // Help that already speaks of its "Default" (capital D) is not given a second one.
  if (arg.default_value && text.find("Default") == std::string::npos) {
    text += " Default: " + std::string(*arg.default_value) + ".";
  }
  out << roff_prose(text) << "\n";
}

void write_entries(const std::vector<ReferenceEntry>& rows, bool bold_names, std::ostream& out) {
  for (const auto& row : rows) {
    // The name goes through roff, so a backtick in it would be printed; only the text may hold
    // code spans.
    out << ".TP\n" << (bold_names ? ".B " : ".I ") << roff(row.name) << "\n"
        << roff_prose(row.text) << "\n";
  }
}

}  // namespace

void write_man_page(const std::vector<SubcommandSpec>& tree, std::ostream& out) {
  const std::string version(program_version);
  out << ".\\\" Generated from the command table of vellix; edit that, not this.\n"
      << ".TH VELLIX 1 \"\" \"vellix " << version << "\" \"User Commands\"\n"
      // Names, paths and URLs read badly when hyphenated or spread out.
      << ".nh\n"
      << ".ad l\n"
      << ".SH NAME\n"
      << "vellix \\- render symbol, footprint and 3D thumbnails for a KiCad component library\n"
      << ".SH SYNOPSIS\n"
      << ".B vellix\n"
      << ".I command\n"
      << "[\\fIarguments\\fR]\n"
      << ".br\n"
      << ".B vellix\n"
      << "[\\fB\\-h\\fR|\\fB\\-\\-help\\fR|\\fB\\-V\\fR|\\fB\\-\\-version\\fR]\n"
      << ".SH DESCRIPTION\n"
      << roff_prose(program_about) << "\n"
      << ".PP\n"
      << "The library holds one directory per chip, named by the chip's MPN, with\n"
      << ".IR MPN .kicad_sym,\n"
      << ".IR MPN .kicad_mod\n"
      << "and\n"
      << ".IR MPN .step.\n"
      << "Beside those sources vellix writes a dark-themed symbol SVG, a footprint SVG,\n"
      << "six PNG views of the 3D model rendered by the render service, and a JSON\n"
      << "manifest, and keeps the\n"
      << ".B .thumb\\-pending\n"
      << "marker and the\n"
      << ".B .thumb\\-errors.json\n"
      << "record in step, so that\n"
      << ".B vellix scan\n"
      << "can bring a whole library up to date unattended.\n"
      << ".SH COMMANDS\n";
  for (const auto& cmd : tree) {
    out << ".SS " << roff(cmd.name) << "\n";
    write_synopsis_of(cmd, out);
    out << ".PP\n"
        << roff_prose(cmd.about) << "\n";
    // Without arguments there is no list to indent, and the .RS and .RE pair is left out as a
    // whole.
    if (cmd.args.empty()) continue;
    out << ".RS\n";
    for (const auto& arg : cmd.args) write_arg(arg, out);
    out << ".RE\n";
  }
  out << ".SH OPTIONS\n"
      << ".TP\n"
      << ".BR \\-h \", \" \\-\\-help\n"
      << "Print help (after a command: that command's help).\n"
      << ".TP\n"
      << ".BR \\-V \", \" \\-\\-version\n"
      << "Print the name and version.\n"
      << ".SH ENVIRONMENT\n";
  // Variables and statuses are typed or compared literally and shown in bold; the paths under
  // FILES are in italics.
  write_entries(environment_table(), true, out);
  out << ".SH EXIT STATUS\n";
  write_entries(exit_status_table(), true, out);
  out << ".SH FILES\n";
  write_entries(files_table(), false, out);
}

}  // namespace vellix::cli

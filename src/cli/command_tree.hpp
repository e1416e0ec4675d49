#pragma once
// The command tree as data. The parser is built from this table, and the
// completion generator walks the same table, so the two cannot drift apart.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "tools/build_config.hpp"

namespace CLI {
class App;
}

namespace vellix::cli {

inline constexpr std::string_view program_name = "vellix";
// The project version CMake knows, so it is written in one place.
inline constexpr std::string_view program_version = tools::build::version;
inline constexpr std::string_view program_about =
    "Render symbol/footprint/3D thumbnails for tessling library entries.";
inline constexpr std::string_view program_long_about =
    "vellix renders three thumbnails per chip in the tessling\n"
    "library and drops them next to the source files:\n"
    "  \n"
    "<MPN>-symbol.svg     Orvane-themed KiCad symbol (kicad-cli + svg-theme)\n"
    "<MPN>-footprint.svg  Tolvu-styled footprint (kicad-cli + dark grid)\n"
    "<MPN>-3d-iso.png     OCCT-direct render via service-tarnmesh /thumbnail\n";

// A long option takes a value; a long flag stands alone.
enum class ArgForm { positional, long_option, long_flag };
enum class ValueCompletion { none, chip_names };

struct ArgSpec {
  std::string_view id;          // "mpn", "kind", "shell"
  ArgForm form;
  std::string_view flag;        // "--kind" for options and flags, empty for positionals
  std::string_view value_name;  // "MPN", "KIND", "SHELL"; empty for flags
  bool required;
  std::optional<std::string_view> default_value;
  std::vector<std::string_view> possible_values;   // enforced by the parser
  std::vector<std::string_view> suggested_values;  // offered by completion only
  std::string_view help;
  ValueCompletion completion = ValueCompletion::none;
  bool many = false;  // a positional that takes every remaining word
  std::string_view short_flag = "";  // "-j" beside the long flag, or empty
};

// A new subcommand is one row of the table plus one cmd_*.cpp with its handler.
struct SubcommandSpec {
  std::string_view name;
  std::string_view about;
  std::vector<ArgSpec> args;
  Handler run = nullptr;  // null only for `help`, which the parser answers itself
};

// Subcommands in declaration (and help) order; `help` comes last.
const std::vector<SubcommandSpec>& command_table();

// An argument's help text as help and the manual page show it: the table's
// text, then the values it takes when the text does not name them all.
std::string described_help(const ArgSpec& arg);

// The completion shells, in order, with their names.
inline constexpr std::string_view shell_names[] = {"bash", "zsh", "fish"};

// Outcome of reading the process arguments.
struct ParseOutcome {
  std::optional<Cli> cli;  // set when a handler should run
  int status = 0;          // otherwise: the status to end with
};

// Parses argv (argv[0] skipped). Help, version and usage errors are printed
// here; the returned status says how to end.
ParseOutcome parse_command_line(int argc, const char* const* argv);

}  // namespace vellix::cli

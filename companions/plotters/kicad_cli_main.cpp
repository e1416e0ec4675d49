// kicad-cli stand-in: `version` and `fp export svg`, the two calls vellix makes of KiCad's
// command-line tool, for machines without KiCad.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_io.hpp"
#include "footprint_plot.hpp"
#include "sexpr.hpp"
#include "stroke_font.hpp"

namespace fs = std::filesystem;
using namespace plotters;

namespace {

constexpr const char* kVersion = "8.0.0 (offline stand-in)";
// Kept apart from 1, which stands for a command that was understood but failed while running.
constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage: kicad-cli version\n"
    "       kicad-cli fp export svg [--output DIR] [--footprint NAME] [--layers LIST] LIBRARY_DIR\n"
    "\n"
    "Offline stand-in for KiCad's kicad-cli: plots footprints of a .pretty directory to SVG.\n"
    "Options of fp export svg:\n"
    "  -o, --output DIR        directory for the SVG files (default: current directory)\n"
    "  --fp, --footprint NAME  the footprint to plot (default: every footprint in the library)\n"
    "  -l, --layers LIST       comma-separated layer names to plot (default: all)\n"
    "  -t, --theme NAME        accepted and ignored: the default colours are always used\n";

// Returns the exit status as well as printing, so a caller can leave with a single return
// statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "kicad-cli: %s\n%s", message.c_str(), kUsage);
  return kUsageError;
}

std::vector<std::string> split_commas(const std::string& list) {
  std::vector<std::string> out;
  std::string item;
  // The added comma flushes the last item, so no code is needed after the loop. "F.Cu, ,B.Cu"
  // gives F.Cu and B.Cu, and an empty string gives an empty list, which plot_footprint takes as no
  // limit on layers.
  for (char c : list + ",") {
    if (c == ',') {
      while (!item.empty() && item.front() == ' ') item.erase(0, 1);
      while (!item.empty() && item.back() == ' ') item.pop_back();
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

// Reads, parses, plots and writes one footprint. Each step that fails prints its own message and
// returns 1, so nothing is written unless the plot succeeded. `name` becomes both the SVG file
// name and the title passed to the plotter.
int export_one(const fs::path& file, const std::string& name, const fs::path& out_dir,
               const std::vector<std::string>& layers) {
  const auto text = read_file(file.string());
  if (!text) {
    std::fprintf(stderr, "Error: cannot read footprint file %s\n", file.c_str());
    return 1;
  }
  const auto parsed = parse_sexpr(*text);
  if (!parsed.root) {
    std::fprintf(stderr, "Error: %s: %s\n", file.c_str(), parsed.error.c_str());
    return 1;
  }
  const std::string out_name = name + ".svg";
  const auto plot = plot_footprint(*parsed.root, out_name, layers);
  if (plot.svg.empty()) {
    std::fprintf(stderr, "Error: %s: %s\n", file.c_str(), plot.error.c_str());
    return 1;
  }
  const fs::path out_file = out_dir / out_name;
  if (!write_file(out_file.string(), plot.svg)) {
    std::fprintf(stderr, "Error: cannot write %s\n", out_file.c_str());
    return 1;
  }
  std::printf("Plotted footprint '%s' to '%s'.\n", name.c_str(), out_file.c_str());
  return 0;
}

int fp_export_svg(const std::vector<std::string>& args) {
  std::string output = ".", footprint, layer_list;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto [name, inline_value] = split_option(args[i]);
    // Takes the value given inline with the option if there is one, else the next argument.
    // Advancing i there keeps the main loop from reading that value as an option or as the library
    // directory. False means the arguments ran out.
    auto value = [&](std::string& into) {
      if (inline_value) {
        into = *inline_value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string ignored;
    if (name == "-h" || name == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (name == "-o" || name == "--output") {
      if (!value(output)) return usage_error("option " + name + " needs a value");
    } else if (name == "--fp" || name == "--footprint") {
      if (!value(footprint)) return usage_error("option " + name + " needs a value");
    } else if (name == "-l" || name == "--layers") {
      if (!value(layer_list)) return usage_error("option " + name + " needs a value");
    } else if (name == "-t" || name == "--theme") {
      // The theme name still has to be consumed, or it would count as a second positional argument
      // and fail the check below.
      if (!value(ignored)) return usage_error("option " + name + " needs a value");
    } else if (name.size() > 1 && name[0] == '-') {
      return usage_error("unknown option " + name);
    } else {
      // A lone "-" also lands here, because the option test above asks for more than one
      // character.
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 1) return usage_error("expected exactly one footprint library directory");

  const fs::path library = positional[0];
  // With an error_code these filesystem calls report failure through their result instead of
  // throwing, so a bad path ends in a message and status 1.
  std::error_code ec;
  if (!fs::is_directory(library, ec)) {
    std::fprintf(stderr, "Error: footprint library %s is not a directory\n", library.c_str());
    return 1;
  }
  const fs::path out_dir = output;
  // The outcome is judged by the is_directory test that follows, which accepts a directory that
  // was already there as well as a new one.
  fs::create_directories(out_dir, ec);
  if (!fs::is_directory(out_dir, ec)) {
    std::fprintf(stderr, "Error: output directory %s cannot be created\n", out_dir.c_str());
    return 1;
  }
  const auto layers = split_commas(layer_list);
  warn_if_font_missing("kicad-cli", StrokeFont::standard().loaded(), StrokeFont::standard().path());

  if (!footprint.empty()) {
    // A footprint is found by its file name, not by the name inside the file: R_0603 means
    // R_0603.kicad_mod.
    const fs::path file = library / (footprint + ".kicad_mod");
    if (!fs::is_regular_file(file, ec)) {
      std::fprintf(stderr, "Error: footprint '%s' not found in %s\n", footprint.c_str(), library.c_str());
      return 1;
    }
    return export_one(file, footprint, out_dir, layers);
  }
  std::vector<fs::path> files;
  // If the directory cannot be opened the loop runs zero times, and the empty list is reported
  // below.
  for (const auto& entry : fs::directory_iterator(library, ec)) {
    if (entry.path().extension() == ".kicad_mod") files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting makes the output order repeatable.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "Error: no footprints in %s\n", library.c_str());
    return 1;
  }
  int status = 0;
  for (const auto& file : files) {
    // One bad footprint does not stop the rest, but it does make the final status 1.
    if (export_one(file, file.stem().string(), out_dir, layers) != 0) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("no command given");
  if (args[0] == "version" || args[0] == "--version" || args[0] == "-v") {
    std::printf("%s\n", kVersion);
    return 0;
  }
  if (args[0] == "-h" || args[0] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() >= 3 && args[0] == "fp" && args[1] == "export" && args[2] == "svg") {
    // The three command words are dropped, so the option loop sees just what follows them.
    return fp_export_svg({args.begin() + 3, args.end()});
  }
  if (args[0].size() > 1 && args[0][0] == '-') return usage_error("unknown option " + args[0]);
  std::string command;
  // Collects up to three leading words and stops at the first option, so "sch export pdf -o x" is
  // reported as 'sch export pdf'.
  for (std::size_t i = 0; i < args.size() && i < 3 && args[i][0] != '-'; ++i) command += (i ? " " : "") + args[i];
  std::fprintf(stderr,
               "kicad-cli: '%s' is not available in this offline stand-in; it supports only "
               "'version' and 'fp export svg'. Install KiCad for the rest.\n",
               command.c_str());
  return 1;
}

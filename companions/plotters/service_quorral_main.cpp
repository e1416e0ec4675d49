// service-quorral stand-in: `sch export svg SCHEMATIC --out FILE` plots a whole schematic
// sheet to SVG in Eeschema's conventions.

#include <cstdio>
#include <string>
#include <vector>

#include "cli_io.hpp"
#include "schematic_plot.hpp"
#include "sexpr.hpp"
#include "stroke_font.hpp"

using namespace plotters;

namespace {

constexpr const char* kVersion = "service-quorral 0.1.0 (offline stand-in)";
constexpr int kUsageError = 2;

const char* const kUsage =
    "Usage: service-quorral sch export svg SCHEMATIC.kicad_sch --out FILE.svg\n"
    "       service-quorral --version\n"
    "\n"
    "Plots the whole sheet of a KiCad schematic (KiCad 6 to 9) to one SVG file.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "service-quorral: %s\n%s", message.c_str(), kUsage);
  return kUsageError;
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "version")) {
    std::printf("%s\n", kVersion);
    return 0;
  }
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() < 3 || args[0] != "sch" || args[1] != "export" || args[2] != "svg") {
    return usage_error(args.empty() ? "no command given" : "unknown command");
  }
  std::string out;
  std::vector<std::string> positional;
  for (std::size_t i = 3; i < args.size(); ++i) {
    auto [name, inline_value] = split_option(args[i]);
    if (name == "-o" || name == "--out") {
      if (inline_value) {
        out = *inline_value;
      } else if (i + 1 < args.size()) {
        out = args[++i];
      } else {
        return usage_error("option " + name + " needs a value");
      }
    } else if (name == "-h" || name == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (name.size() > 1 && name[0] == '-') {
      return usage_error("unknown option " + name);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 1) return usage_error("expected exactly one schematic file");
  if (out.empty()) return usage_error("--out FILE is required");

  const std::string& input = positional[0];
  const auto text = read_file(input);
  if (!text) {
    std::fprintf(stderr, "service-quorral: cannot read %s\n", input.c_str());
    return 1;
  }
  const auto parsed = parse_sexpr(*text);
  if (!parsed.root) {
    std::fprintf(stderr, "service-quorral: %s: %s\n", input.c_str(), parsed.error.c_str());
    return 1;
  }
  warn_if_font_missing("service-quorral", StrokeFont::standard().loaded(), StrokeFont::standard().path());
  const auto plot = plot_schematic(*parsed.root, base_name(input), base_name(out));
  if (plot.svg.empty()) {
    std::fprintf(stderr, "service-quorral: %s: %s\n", input.c_str(), plot.error.c_str());
    return 1;
  }
  if (!write_file(out, plot.svg)) {
    std::fprintf(stderr, "service-quorral: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("Plotted %s to %s\n", input.c_str(), out.c_str());
  return 0;
}

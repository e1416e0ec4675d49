/*
 * Builds a private chip library for one test, runs vellix on it and digests what comes back. The
 * constructor lays out the directories and writes shell scripts that act as the plotters, add_chip
 * fills the library, and vellix() runs the program with an environment pointing at all of them.
 * The remaining helpers turn printed lines, library files and the scripts' log into values that
 * tests can compare between runs. Since the scripts are plain files in bin(), a test may overwrite
 * one between two runs.
 */
#include "render_commands/render_rig.hpp"

#include <algorithm>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace vellix::testing {
namespace {

// A symbol library whose first symbol has a body and one pin.
std::string symbol_library(const std::string& mpn) {
  // The pin's number, 3, is what a footprint needs a pad for before `scan --check` agrees with
  // this symbol.
  return "(kicad_symbol_lib (version 20211014) (generator kicad_symbol_editor)\n"
         "  (symbol \"" + mpn + "\" (in_bom yes) (on_board yes)\n"
         "    (symbol \"" + mpn + "_0_1\"\n"
         "      (rectangle (start -5.08 7.62) (end 5.08 -7.62)\n"
         "        (stroke (width 0.254) (type default)) (fill (type background))))\n"
         "    (symbol \"" + mpn + "_1_1\"\n"
         "      (pin input line (at -7.62 2.54 0) (length 2.54)\n"
         "        (name \"+\" (effects (font (size 1.27 1.27))))\n"
         "        (number \"3\" (effects (font (size 1.27 1.27))))))))\n";
}

// What the plotter writes for the wrapper sheet, in KiCad's colours.
const char* const kSheetSvg =
    "<?xml version=\"1.0\" standalone=\"no\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"297.0022mm\" height=\"210.0072mm\" "
    "viewBox=\"0.0000 0.0000 297.0022 210.0072\">\n"
    "<rect x=\"0\" y=\"0\" width=\"297.0022\" height=\"210.0072\" fill=\"white\" />\n"
    "<g style=\"fill:#FFFFC2; stroke:#840000;\"><path d=\"M90.92 92.38 L109.08 92.38\"/></g>\n"
    "</svg>\n";

const char* const kFootprintSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10mm\" height=\"8mm\" "
    "viewBox=\"-5 -4 10 8\">\n"
    "<rect x=\"-5\" y=\"-4\" width=\"10\" height=\"8\" fill=\"#FFFFFF\"/>\n"
    "<path d=\"M-2.7 -1.9 L2.7 1.9\" style=\"stroke:#C83434\"/>\n"
    "</svg>\n";

}  // namespace

// The scripts pick out their arguments by position, so they rely on the exact order noted above
// each. In `sch export svg WRAPPER --out SVG` the wrapper is $4 and the picture $6.
RenderRig::RenderRig() {
  fs::create_directories(lib());
  fs::create_directories(bin());
  fs::create_directories(root_ / "scratch");
  write_file(root_ / "sheet.svg", kSheetSvg);
  write_file(root_ / "export.svg", kFootprintSvg);
  // service-quorral sch export svg WRAPPER --out SVG
  write_script(bin() / "service-quorral", "cat '" + (root_ / "sheet.svg").string() + "' > \"$6\"\n");
  // kicad-cli fp export svg --footprint MPN --output OUTDIR LIBDIR
  write_script(bin() / "kicad-cli",
               "cp '" + (root_ / "export.svg").string() + "' \"$7/$5.svg\"\n");
  // tarnmesh features STEP --out FEATURES
  write_script(bin() / "tarnmesh",
               "printf '%s' '{\"bbox_mm\": {\"x\": [0, 10], \"y\": [-2.5, 2.5], "
               "\"z\": [0, 1.27]}}' > \"$4\"\n");
}

// A source that is switched off is just not written, so adding a chip a second time removes
// nothing. The footprint holds no pads.
void RenderRig::add_chip(const std::string& mpn, Sources sources, bool marked) {
  fs::create_directories(chip(mpn));
  if (sources.sym) write_file(chip(mpn) / (mpn + ".kicad_sym"), symbol_library(mpn));
  if (sources.fp) write_file(chip(mpn) / (mpn + ".kicad_mod"), "(footprint \"" + mpn + "\")\n");
  // Just the opening and closing lines of a STEP file: the tarnmesh script does not read the model
  // and reports fixed bounds.
  if (sources.step) write_file(chip(mpn) / (mpn + ".step"), "ISO-10303-21;\nEND-ISO-10303-21;\n");
  if (marked) write_file(chip(mpn) / ".thumb-pending", "");
}

void RenderRig::break_symbol_plotter() {
  write_script(bin() / "service-quorral", "exit 1\n");
}

RunOptions RenderRig::options() const {
  RunOptions options;
  options.env["TESSLING_LIBRARY"] = lib().string();
  // The rig's scripts win over installed programs by coming first, and the system directories stay
  // because the scripts call cat, cp and the like.
  options.env["PATH"] = bin().string() + ":/usr/bin:/bin";
  options.env["TARNMESH_SERVICE_API"] = service_.url();
  options.env["TMPDIR"] = (root_ / "scratch").string();
  return options;
}

ProgramResult RenderRig::vellix(const std::vector<std::string>& args) const {
  return run_vellix(args, options());
}

namespace {

// The chip a printed line belongs to: the one its path names, or its "MPN: " prefix.
std::string chip_of(const RenderRig& rig, const std::string& line) {
  // With the slash a line naming only the library itself does not match. For the library /t/lib, a
  // line with /t/lib/A1/A1-symbol.svg gives A1.
  const std::string lib = rig.lib().string() + "/";
  if (const auto at = line.find(lib); at != std::string::npos) {
    const auto start = at + lib.size();
    return line.substr(start, line.find('/', start) - start);
  }
  for (const std::string prefix : {"WARN: ", "ERROR: "}) {
    // "WARN: G7: 3d   skipped: no .step" gives G7. A line without its chip's name would give the
    // text before its next colon instead, so callers should pass lines that name their chip.
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size(), line.find(':', prefix.size()) - prefix.size());
  }
  return "";
}

}  // namespace

std::map<std::string, std::string> library_files(const RenderRig& rig) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(rig.lib())) {
    if (!entry.is_regular_file()) continue;
    // The render state records times and modification times: it differs by run.
    if (entry.path().filename() == ".thumb-state.json") continue;
    std::string text;
    for (const auto& line : lines_of(read_file(entry.path()))) {
      // Drops the whole line, which works as long as the manifest keeps one key to a line.
      if (line.find("\"generatedAtIso\"") == std::string::npos) text += line + "\n";
    }
    files[fs::relative(entry.path(), rig.lib()).string()] = text;
  }
  return files;
}

// A chip enters `finished` when another chip's line follows its own, so A, A, B, A fails at the
// last A. Lines that name no chip, such as the closing count, neither end a run nor start one.
bool grouped_by_chip(const RenderRig& rig, const std::vector<std::string>& lines) {
  std::set<std::string> finished;
  std::string current;
  for (const auto& line : lines) {
    const std::string chip = chip_of(rig, line);
    if (chip.empty() || chip == current) continue;
    if (finished.count(chip) != 0) return false;
    if (!current.empty()) finished.insert(current);
    current = chip;
  }
  return true;
}

// Works on a copy, so the caller can still check the order the lines came in.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Seven of the eight chips have a model and seven have a symbol. Tests count submits, warnings and
// failures from these numbers, so a change here changes them too.
void add_mixed_chips(RenderRig& rig) {
  for (const char* mpn : {"A1", "B2", "C3", "D4", "E5", "F6"}) rig.add_chip(mpn, {}, true);
  rig.add_chip("G7", {.sym = true, .fp = true, .step = false}, true);
  rig.add_chip("H8", {.sym = false, .fp = true, .step = true}, true);
}

// Writes into each entry unchecked, so the library may hold nothing but chip directories.
void mark_all_pending(const RenderRig& rig) {
  for (const auto& entry : fs::directory_iterator(rig.lib())) {
    write_file(entry.path() / ".thumb-pending", "");
  }
}

// The wrapper vellix-sym-A-123.kicad_sch is logged as vellix-sym-A: the suffix goes first, then
// the last dash and what follows it. The line is written before the pause, so the log shows when a
// plot began.
void log_symbol_plots(const RenderRig& rig, const fs::path& log, const char* pause) {
  write_script(rig.bin() / "service-quorral",
               "n=$(basename \"$4\" .kicad_sch)\necho \"${n%-*}\" >> '" + log.string() +
                   "'\nsleep " + pause + "\n" +
                   "cat '" + (rig.bin().parent_path() / "sheet.svg").string() + "' > \"$6\"\n");
}

// No log means that no plot ran, which counts as an empty list.
std::vector<std::string> log_lines(const fs::path& log) {
  return fs::exists(log) ? sorted(lines_of(read_file(log))) : std::vector<std::string>{};
}

std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> docs;
  for (const auto& line : lines_of(out)) {
    // Without exceptions a bad line yields a discarded value, so the test fails on that line and
    // still reads the rest.
    nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not JSON: " << line;
    docs.push_back(std::move(doc));
  }
  return docs;
}

}  // namespace vellix::testing

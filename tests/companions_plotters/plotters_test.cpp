// KiCad's own kicad-cli as vellix drives it (footprint plots in the conventions the theme
// reads) and the service-quorral stand-in over it, run as programs on the sample library's
// footprints and symbols and on small hand-made files.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "render_sym/symbol_export.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vellix::testing::read_file;
using vellix::testing::run_program;
using vellix::testing::TempDir;
using vellix::testing::write_file;

fs::path bin_dir() { return vellix::testing::companions_bin(); }
const std::string kicad_cli = "/usr/bin/kicad-cli";
std::string quorral() { return (bin_dir() / "service-quorral").string(); }
fs::path sample(const std::string& mpn, const std::string& ext) {
  return fs::path(VELLIX_SOURCE_DIR) / "samples" / "library" / mpn / (mpn + ext);
}

// Builds configured without the stand-ins still compile this folder; every test here
// runs KiCad's kicad-cli, which scripts/install-deps.sh installs.
class CompanionsBuilt : public ::testing::Environment {
 public:
  void SetUp() override {
#ifndef VELLIX_COMPANIONS_BUILT
    GTEST_SKIP() << "the companion programs are not part of this build";
#endif
    if (!vellix::testing::real_kicad_cli_installed()) {
      GTEST_SKIP() << "KiCad's kicad-cli is not installed (scripts/install-deps.sh installs it)";
    }
  }
};

// kicad-cli with a private home inside `tmp`, our stand-ins first on PATH.
vellix::testing::RunOptions kicad_options(const TempDir& tmp) {
  vellix::testing::RunOptions options;
  options.env = vellix::testing::private_kicad_env((tmp / "kicad").string());
  options.env["PATH"] = bin_dir().string() + ":/usr/bin:/bin";
  options.env["TMPDIR"] = tmp.path().string();
  return options;
}
const auto* const companions_env = ::testing::AddGlobalTestEnvironment(new CompanionsBuilt);

const std::vector<std::string> kSamples = {"LM358", "NE555", "ATtiny85-20SU", "TPS62130"};

struct RootSize {
  double width = -1, height = -1, vx = -1, vy = -1, vw = -1, vh = -1;
};

// Reads the size attributes in the one form the symbol crop rewrites: width and height in
// millimetres, then the view box, in this order, separated by single spaces.
std::optional<RootSize> root_size(const std::string& svg) {
  const auto at = svg.find("width=\"");
  if (at == std::string::npos) return std::nullopt;
  RootSize r;
  int used = 0;
  const int n = std::sscanf(svg.c_str() + at, "width=\"%lfmm\" height=\"%lfmm\" viewBox=\"%lf %lf %lf %lf\"%n",
                            &r.width, &r.height, &r.vx, &r.vy, &r.vw, &r.vh, &used);
  if (n != 6 || used == 0) return std::nullopt;
  return r;
}

// Every "x y" pair after an M or L of a path and both corners of every rect: the stroke and
// outline coordinates.
std::vector<std::pair<double, double>> drawn_points(const std::string& svg) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t at = svg.find("<rect x="); at != std::string::npos; at = svg.find("<rect x=", at + 1)) {
    double x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(svg.c_str() + at, "<rect x=\"%lf\" y=\"%lf\" width=\"%lf\" height=\"%lf\"", &x, &y, &w, &h) == 4) {
      out.emplace_back(x, y);
      out.emplace_back(x + w, y + h);
    }
  }
  for (std::size_t at = svg.find("d=\""); at != std::string::npos; at = svg.find("d=\"", at + 3)) {
    const auto end = svg.find('"', at + 3);
    std::string d = svg.substr(at + 3, end - at - 3);
    for (char& c : d) {
      if (c == ',' || c == 'M' || c == 'L' || c == 'Z' || c == '\n') c = ' ';
    }
    if (d.find_first_of("AC") != std::string::npos) continue;  // arcs and curves carry radii
    double x = 0, y = 0;
    int used = 0;
    for (const char* p = d.c_str(); std::sscanf(p, "%lf %lf%n", &x, &y, &used) == 2; p += used) {
      out.emplace_back(x, y);
    }
  }
  return out;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The position of the invisible, searchable copy of `text`: its <text x= y=> attributes.
std::optional<std::pair<double, double>> text_position(const std::string& svg, const std::string& text) {
  const auto end = svg.find(">" + text + "</text>");
  if (end == std::string::npos) return std::nullopt;
  const auto start = svg.rfind("<text x=", end);
  double x = 0, y = 0;
  if (start == std::string::npos || std::sscanf(svg.c_str() + start, "<text x=\"%lf\" y=\"%lf\"", &x, &y) != 2) {
    return std::nullopt;
  }
  return std::make_pair(x, y);
}

// The one-symbol sheet vellix hands to service-quorral, built from a library's first symbol.
std::string wrapper_for(const std::string& library) {
  const auto symbol = vellix::render_sym::extract_symbol(library);
  if (!symbol) return "";
  return vellix::render_sym::wrapper_schematic(symbol->name, symbol->block);
}

// Plots `mod_text` as footprint NAME through a scratch library; returns the SVG ("" if none).
std::string export_footprint(const TempDir& tmp, const std::string& name, const std::string& mod_text,
                             int& status) {
  const fs::path lib = tmp / "lib.pretty", out = tmp / "out";
  fs::create_directories(lib);
  fs::create_directories(out);
  write_file(lib / (name + ".kicad_mod"), mod_text);
  status = run_program(kicad_cli, {"fp", "export", "svg", "--footprint", name, "--output", out.string(),
                                   lib.string()},
                       kicad_options(tmp))
               .exit_code;
  return fs::exists(out / (name + ".svg")) ? read_file(out / (name + ".svg")) : "";
}

TEST(KicadCli, PlotsEverySampleFootprintInTheConventionsTheThemeReads) {
  // One run over a library of all four footprints, as a person exporting a library would.
  TempDir tmp;
  const fs::path lib = tmp / "lib.pretty", out = tmp / "out";
  fs::create_directories(lib);
  for (const auto& mpn : kSamples) fs::copy_file(sample(mpn, ".kicad_mod"), lib / (mpn + ".kicad_mod"));
  const auto r = run_program(kicad_cli, {"fp", "export", "svg", "--output", out.string(), lib.string()},
                             kicad_options(tmp));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const auto& mpn : kSamples) {
    SCOPED_TRACE(mpn);
    ASSERT_TRUE(fs::exists(out / (mpn + ".svg")));
    const std::string svg = read_file(out / (mpn + ".svg"));
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" standalone=\"no\"?>", 0), 0u);
    const auto size = root_size(svg);
    ASSERT_TRUE(size.has_value()) << svg.substr(0, 600);
    EXPECT_EQ(size->vx, 0.0);
    EXPECT_EQ(size->vy, 0.0);
    EXPECT_DOUBLE_EQ(size->vw, size->width);
    EXPECT_DOUBLE_EQ(size->vh, size->height);
    // Every sample is a small SMD package: a few millimetres, courtyard and texts included.
    EXPECT_GT(size->width, 3.0);
    EXPECT_LT(size->width, 30.0);
    EXPECT_GT(size->height, 3.0);
    EXPECT_LT(size->height, 20.0);
    // The drawing sits in a group that only translates and scales.
    EXPECT_NE(svg.find("transform=\"translate(0 0) scale(1 1)\">"), std::string::npos);
    // Pads on front copper, then the translucent mask and paste over them (what the theme
    // drops), with silkscreen and courtyard around them.
    const auto copper = svg.find("fill:#C83434; fill-opacity:1.0000;");
    const auto mask = svg.find("fill:#D864FF; fill-opacity:0.4000;");
    const auto paste = svg.find("fill:#B4A09A; fill-opacity:0.9000;");
    ASSERT_NE(copper, std::string::npos);
    EXPECT_NE(mask, std::string::npos);
    EXPECT_NE(paste, std::string::npos);
    EXPECT_LT(copper, mask);
    EXPECT_LT(copper, paste);
    EXPECT_NE(svg.find("stroke:#F2EDA1;"), std::string::npos);
    EXPECT_NE(svg.find("stroke:#FF26E2;"), std::string::npos);
    EXPECT_NE(svg.find("<g class=\"stroked-text\"><desc>REF**</desc>"), std::string::npos);
    // The page is the extent of everything plotted, text included: nothing falls outside
    // it, and something comes near each edge (KiCad sizes texts by their boxes, which
    // reach a little beyond their strokes).
    const auto pts = drawn_points(svg);
    ASSERT_FALSE(pts.empty());
    double min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
    for (const auto& [x, y] : pts) {
      min_x = std::min(min_x, x), min_y = std::min(min_y, y);
      max_x = std::max(max_x, x), max_y = std::max(max_y, y);
    }
    EXPECT_GE(min_x, 0.0);
    EXPECT_GE(min_y, 0.0);
    EXPECT_LE(max_x, size->width);
    EXPECT_LE(max_y, size->height);
    EXPECT_LT(min_x, 0.4);
    EXPECT_LT(min_y, 0.4);
    EXPECT_GT(max_x, size->width - 0.4);
    EXPECT_GT(max_y, size->height - 0.4);
  }
}

TEST(KicadCli, ReadsPreKiCad6ModulesAndLeavesHiddenTextOffThePage) {
  // Old `module` root, `(width W)` strokes, a hidden reference; the visible drawing is one
  // 2 x 1 mm rect pad and a 6 mm silk line 0.2 mm wide, so the page is about 6.2 x 1 mm.
  const std::string mod =
      "(module Test (layer F.Cu) (tedit 5A02FF57)\n"
      "  (fp_text reference REF** (at 0 -8) (layer F.SilkS) hide\n"
      "    (effects (font (size 1 1) (thickness 0.15))))\n"
      "  (fp_line (start -3 0) (end 3 0) (layer F.SilkS) (width 0.2))\n"
      "  (pad 1 smd rect (at 0 0) (size 2 1) (layers F.Cu F.Paste F.Mask))\n"
      ")\n";
  TempDir tmp;
  int status = -1;
  const std::string svg = export_footprint(tmp, "Test", mod, status);
  ASSERT_EQ(status, 0);
  const auto size = root_size(svg);
  ASSERT_TRUE(size.has_value()) << svg.substr(0, 600);
  EXPECT_NEAR(size->width, 6.2, 0.01);
  EXPECT_NEAR(size->height, 1.0, 0.01);
  EXPECT_NE(svg.find("stroke:#F2EDA1; stroke-width:0.2000;"), std::string::npos);
  EXPECT_EQ(svg.find("REF**"), std::string::npos);
  // The pad, shifted with the page: its left edge at x 2.1.
  EXPECT_NE(svg.find("fill:#C83434; fill-opacity:1.0000; stroke:none;fill-rule:evenodd;\"\nd=\"M 2.1000,"),
            std::string::npos)
      << svg;
}

// Every group with `style` and the elements after it up to the next group.
std::vector<std::string> groups_with(const std::string& svg, const std::string& style) {
  std::vector<std::string> out;
  for (std::size_t at = svg.find(style); at != std::string::npos; at = svg.find(style, at + 1)) {
    const std::size_t end = svg.find("<g style=", at);
    out.push_back(svg.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return out;
}

TEST(KicadCli, PlotsThroughHolePadsOnEveryCopperLayerFrontLast) {
  // A plated round hole, a plated slot and a non-plated mounting hole the size of its pad.
  // The page spans -3..3 x -3..3 (plus half the hairline), so centres shift by about +3.
  const std::string mod =
      "(footprint \"Holes\" (layer \"F.Cu\")\n"
      "  (pad \"1\" thru_hole circle (at -2 0) (size 1.8 1.8) (drill 1) (layers *.Cu *.Mask))\n"
      "  (pad \"2\" thru_hole oval (at 2 0) (size 1.5 3) (drill oval 0.8 2.2) (layers *.Cu *.Mask))\n"
      "  (pad \"\" np_thru_hole circle (at 0 0) (size 3.5 3.5) (drill 3.5) (layers *.Cu *.Mask))\n"
      "  (fp_line (start -3 -3) (end 3 3) (layer \"F.Fab\") (width 0))\n"
      ")\n";
  TempDir tmp;
  int status = -1;
  const std::string svg = export_footprint(tmp, "Holes", mod, status);
  ASSERT_EQ(status, 0);
  // Back copper first, front copper last of the copper layers, the masks over it: once the
  // theme drops the masks, the front copper is what shows.
  const auto back = svg.find("fill:#4D7FC4;");
  const auto front = svg.rfind("fill:#C83434;");
  const auto front_mask = svg.find("fill:#D864FF;");
  ASSERT_NE(back, std::string::npos);
  ASSERT_NE(front, std::string::npos);
  ASSERT_NE(front_mask, std::string::npos);
  EXPECT_LT(back, front);
  EXPECT_LT(front, front_mask);
  const auto copper = groups_with(svg, "fill:#C83434;");
  ASSERT_FALSE(copper.empty());
  std::string all_copper;
  for (const auto& g : copper) all_copper += g;
  EXPECT_NE(all_copper.find("r=\"0.9000\""), std::string::npos) << all_copper;
  // The mounting hole is no copper: only the masks show it. Drill holes are not drawn.
  EXPECT_EQ(all_copper.find("r=\"1.7500\""), std::string::npos) << all_copper;
  EXPECT_EQ(svg.find("fill:#FFFFFF;"), std::string::npos);
  std::string all_mask;
  for (const auto& g : groups_with(svg, "fill:#D864FF;")) all_mask += g;
  EXPECT_NE(all_mask.find("r=\"1.7500\""), std::string::npos);
}

TEST(KicadCli, ExitStatusesVellixReliesOn) {
  TempDir tmp;
  const fs::path lib = tmp / "lib.pretty", out = tmp / "out";
  fs::create_directories(lib);
  fs::copy_file(sample("LM358", ".kicad_mod"), lib / "LM358.kicad_mod");
  struct Case {
    std::vector<std::string> args;
    int status;
    bool svg;
  };
  const std::vector<Case> cases = {
      {{"version"}, 0, false},
      {{"fp", "export", "svg", "--no-such-option", lib.string()}, 1, false},
      {{"fp", "export", "svg", "--footprint", "LM358", "--output", out.string()}, 1, false},
      // A footprint the library lacks: success, but no file (vellix says "produced no .svg").
      {{"fp", "export", "svg", "--footprint", "NE555", "--output", out.string(), lib.string()}, 0, false},
      {{"fp", "export", "svg", "--footprint", "LM358", "--output", out.string(), (tmp / "none").string()}, 3,
       false},
      {{"fp", "export", "svg", "--footprint", "LM358", "--output", out.string(), lib.string()}, 0, true},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    fs::remove_all(out);
    const auto r = run_program(kicad_cli, c.args, kicad_options(tmp));
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    EXPECT_EQ(fs::exists(out / "LM358.svg") || fs::exists(out / "NE555.svg"), c.svg);
    if (c.args[0] == "version") {
      EXPECT_EQ(r.out.rfind("9.", 0), 0u) << r.out;
    }
  }
}

// Plots `wrapper` through service-quorral; the SVG, or "" with the status in `status`.
std::string plot_sheet(const TempDir& tmp, const std::string& wrapper, int& status) {
  write_file(tmp / "wrapper.kicad_sch", wrapper);
  fs::remove(tmp / "sheet.svg");
  const auto r = run_program(quorral(), {"sch", "export", "svg", (tmp / "wrapper.kicad_sch").string(), "--out",
                                         (tmp / "sheet.svg").string()},
                             kicad_options(tmp));
  status = r.exit_code;
  EXPECT_EQ(r.out, status == 0 ? "Plotted " + (tmp / "wrapper.kicad_sch").string() + " to " +
                                     (tmp / "sheet.svg").string() + "\n"
                               : "");
  return fs::exists(tmp / "sheet.svg") ? read_file(tmp / "sheet.svg") : "";
}

TEST(QuorralStandIn, PlotsEverySampleSymbolOnTheWholeSheetWithItsFields) {
  for (const auto& mpn : kSamples) {
    SCOPED_TRACE(mpn);
    TempDir tmp;
    int status = -1;
    const std::string svg = plot_sheet(tmp, wrapper_for(read_file(sample(mpn, ".kicad_sym"))), status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(svg.find("width=\"297.0022mm\" height=\"210.0072mm\" viewBox=\"0.0000 0.0000 297.0022 210.0072\""),
              std::string::npos);
    EXPECT_NE(svg.find("fill:#F5F4EF;"), std::string::npos);
    EXPECT_NE(svg.find("stroke:#F5F4EF;"), std::string::npos);
    EXPECT_NE(svg.find("<rect x=\"0.000000\" y=\"0.000000\" width=\"297.002200\" height=\"210.007200\""),
              std::string::npos);
    EXPECT_NE(svg.find("stroke:#840000;"), std::string::npos);
    EXPECT_NE(svg.find("fill:#FFFFC2;"), std::string::npos);
    EXPECT_NE(svg.find("stroke:#006464;"), std::string::npos);  // pin names, reference, value
    EXPECT_NE(svg.find("stroke:#A90000;"), std::string::npos);  // pin numbers
    EXPECT_NE(svg.find("<desc>" + mpn + "</desc>"), std::string::npos);  // the value field
    EXPECT_EQ(svg.find("kicad_mod"), std::string::npos);  // hidden footprint fields stay off
    // Nothing of the scratch directory is left behind.
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("service-quorral-", 0), std::string::npos);
    }
  }
}

TEST(QuorralStandIn, PlacesTheChosenUnitWithYFlipped) {
  TempDir tmp;
  int status = -1;
  const std::string svg = plot_sheet(tmp, wrapper_for(read_file(sample("LM358", ".kicad_sym"))), status);
  ASSERT_EQ(status, 0);
  // Unit A: the output pin to its tip at library (7.62, 0), the + input to (-7.62, 2.54)
  // which lies above the sheet's y = 100.
  EXPECT_NE(svg.find("M105.0800 100.0000\nL107.6200 100.0000\n"), std::string::npos);
  EXPECT_NE(svg.find("M94.9200 97.4600\nL92.3800 97.4600\n"), std::string::npos);
  EXPECT_NE(svg.find("<desc>+</desc>"), std::string::npos);
  // The reference stands above the symbol (library y 5.08) and the value below (y -5.08),
  // both left-justified at library x 0 (the searchable copy stands at the text's middle):
  // a missing y flip swaps them.
  const auto ref = text_position(svg, "U?A");
  const auto value = text_position(svg, "LM358");
  ASSERT_TRUE(ref.has_value()) << svg;
  ASSERT_TRUE(value.has_value());
  EXPECT_GT(ref->first, 100.0);
  EXPECT_LT(ref->first, 104.0);
  EXPECT_GT(value->first, 100.0);
  EXPECT_GT(ref->second, 93.0);
  EXPECT_LT(ref->second, 96.0);
  EXPECT_GT(value->second, 104.0);
  EXPECT_LT(value->second, 107.0);
  // Unit B's pins and the power unit are not on this sheet. (Pin numbers 1 to 6 would be
  // ambiguous: the drawing sheet's zone marks use them.)
  for (const char* other : {"<desc>7</desc>", "<desc>V+</desc>", "<desc>V-</desc>", "<desc>8</desc>"}) {
    EXPECT_EQ(svg.find(other), std::string::npos) << other;
  }
}

TEST(QuorralStandIn, HonoursHiddenPinsNumbersAndFieldsInBothSpellings) {
  // KiCad 9 spells the flags (hide yes); KiCad 6 to 8 write a bare hide.
  const std::string lib =
      "(kicad_symbol_lib (version 20241209) (generator \"kicad_symbol_editor\")\n"
      "  (symbol \"X\" (pin_numbers (hide yes)) (pin_names (offset 0))\n"
      "    (property \"Reference\" \"Q\" (at 0 3.81 0) (effects (font (size 1.27 1.27))))\n"
      "    (property \"Value\" \"Hidden-Value\" (at 0 -3.81 0) (effects (font (size 1.27 1.27)) (hide yes)))\n"
      "    (property \"Note\" \"Library-Note\" (at 0 -6.35 0) (effects (font (size 1.27 1.27))))\n"
      "    (symbol \"X_1_1\"\n"
      "      (circle (center 0 0) (radius 2.54) (stroke (width 0.254) (type default)) (fill (type none)))\n"
      "      (pin input line (at -5.08 0 0) (length 2.54) (name \"IN\" (effects (font (size 1.27 1.27))))\n"
      "        (number \"11\" (effects (font (size 1.27 1.27)))))\n"
      "      (pin input line (at 5.08 0 180) (length 2.54) (hide yes) (name \"GONE\" (effects (font (size 1.27 1.27))))\n"
      "        (number \"12\" (effects (font (size 1.27 1.27)))))\n"
      "      (pin input line (at 0 5.08 270) (length 2.54) hide (name \"ALSOGONE\" (effects (font (size 1.27 1.27))))\n"
      "        (number \"13\" (effects (font (size 1.27 1.27)))))\n"
      "    )\n  )\n)\n";
  TempDir tmp;
  int status = -1;
  const std::string svg = plot_sheet(tmp, wrapper_for(lib), status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(svg.find("<desc>IN</desc>"), std::string::npos);
  EXPECT_NE(svg.find("<desc>Q?</desc>"), std::string::npos);
  EXPECT_NE(svg.find("<circle cx=\"100.0000\" cy=\"100.0000\" r=\"2.5400\" />"), std::string::npos);
  // KiCad draws the placed symbol's fields only: the hidden value stays hidden, and a
  // library field the wrapper does not place is not drawn.
  for (const char* gone : {"GONE", "Hidden-Value", "Library-Note", "<desc>11</desc>", "<desc>12</desc>",
                           "<desc>13</desc>"}) {
    EXPECT_EQ(svg.find(gone), std::string::npos) << gone;
  }
  EXPECT_EQ(svg.find("stroke:#A90000;"), std::string::npos);  // no pin number anywhere
  // Only the visible pin's line: one segment from the body.
  EXPECT_EQ(count(svg, "M97.4600 100.0000\nL94.9200 100.0000"), 1u);
  EXPECT_EQ(count(svg, "M102.5400 100.0000"), 0u);
}

TEST(QuorralStandIn, ExitStatuses) {
  TempDir tmp;
  const std::string good = (tmp / "good.kicad_sch").string();
  write_file(good, wrapper_for(read_file(sample("NE555", ".kicad_sym"))));
  write_file(tmp / "broken.kicad_sch", "(kicad_sch (version 20211123) (lib_symbols (symbol \"A\"");
  // A fake kicad-cli that claims success but writes nothing, another that fails.
  const fs::path silent = tmp / "silent", failing = tmp / "failing";
  fs::create_directories(silent);
  fs::create_directories(failing);
  vellix::testing::write_script(silent / "kicad-cli", "exit 0\n");
  vellix::testing::write_script(failing / "kicad-cli", "echo 'cannot plot' >&2; exit 3\n");
  const std::string out = (tmp / "o.svg").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string path_first;  // a directory put before the stand-ins on PATH
  };
  const std::vector<Case> cases = {
      {{"sch", "export", "svg", good, "--out", out}, 0, ""},
      {{"sch", "export", "svg", good}, 2, ""},
      {{"sch", "export", "svg", good, "--out"}, 2, ""},
      {{"sch", "export", "svg", good, "--out", out, "--colour", "x"}, 2, ""},
      {{"sch", "export", "pdf", good, "--out", out}, 2, ""},
      {{}, 2, ""},
      {{"sch", "export", "svg", (tmp / "absent.kicad_sch").string(), "--out", out}, 1, ""},
      {{"sch", "export", "svg", (tmp / "broken.kicad_sch").string(), "--out", out}, 1, ""},
      {{"sch", "export", "svg", good, "--out", (tmp / "no-dir" / "o.svg").string()}, 1, ""},
      {{"sch", "export", "svg", good, "--out", out}, 1, silent.string()},
      {{"sch", "export", "svg", good, "--out", out}, 1, failing.string()},
      {{"sch", "export", "svg", good, "--out", out}, 1, (tmp / "empty").string()},
  };
  fs::create_directories(tmp / "empty");
  for (const auto& c : cases) {
    std::string joined = c.path_first + ": ";
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    fs::remove(out);
    auto options = kicad_options(tmp);
    // Without the real KiCad's directory, only the fake (or nothing) is found.
    if (!c.path_first.empty()) options.env["PATH"] = c.path_first + ":" + bin_dir().string();
    const auto r = run_program(quorral(), c.args, options);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(fs::exists(out), c.status == 0);
    if (c.status != 0) {
      EXPECT_FALSE(r.err.empty());
    }
  }
  // The failures left no scratch directory behind.
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("service-quorral-", 0), std::string::npos);
  }
}

}  // namespace

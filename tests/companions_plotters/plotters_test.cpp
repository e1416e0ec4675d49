// The offline stand-ins for kicad-cli and service-quorral, run as programs on the sample
// library's footprints and symbols and on small hand-made files.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vellix::testing::read_file;
using vellix::testing::run_program;
using vellix::testing::TempDir;
using vellix::testing::write_file;

fs::path bin_dir() { return vellix::testing::companions_bin(); }
std::string kicad_cli() { return (bin_dir() / "kicad-cli").string(); }
std::string quorral() { return (bin_dir() / "service-quorral").string(); }
fs::path sample(const std::string& mpn, const std::string& ext) {
  return fs::path(VELLIX_SOURCE_DIR) / "samples" / "library" / mpn / (mpn + ext);
}

// Builds configured without the stand-ins still compile this folder.
class CompanionsBuilt : public ::testing::Environment {
 public:
  void SetUp() override {
#ifndef VELLIX_COMPANIONS_BUILT
    GTEST_SKIP() << "the companion programs are not part of this build";
#endif
  }
};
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
  const auto start = library.find("(symbol \"");
  const auto name_end = library.find('"', start + 9);
  int depth = 0;
  std::size_t end = start;
  for (; end < library.size(); ++end) {
    if (library[end] == '(') ++depth;
    if (library[end] == ')' && --depth == 0) break;
  }
  return "(kicad_sch (version 20211123) (generator eeschema)\n"
         "  (uuid \"00000000-0000-0000-0000-000000000001\")\n  (paper \"A4\")\n  (lib_symbols\n    " +
         library.substr(start, end - start + 1) + "\n  )\n  (symbol (lib_id \"" +
         library.substr(start + 9, name_end - start - 9) +
         "\") (at 100 100 0) (unit 1)\n    (in_bom yes) (on_board yes)\n"
         "    (uuid \"00000000-0000-0000-0000-000000000002\")\n  )\n"
         "  (sheet_instances (path \"/\" (page \"1\")))\n)\n";
}

// Plots `mod_text` as footprint NAME through a scratch library; returns the SVG ("" if none).
std::string export_footprint(const TempDir& tmp, const std::string& name, const std::string& mod_text,
                             int& status) {
  const fs::path lib = tmp / "lib.pretty", out = tmp / "out";
  fs::create_directories(lib);
  fs::create_directories(out);
  write_file(lib / (name + ".kicad_mod"), mod_text);
  status = run_program(kicad_cli(), {"fp", "export", "svg", "--footprint", name, "--output", out.string(),
                                     lib.string()})
               .exit_code;
  return fs::exists(out / (name + ".svg")) ? read_file(out / (name + ".svg")) : "";
}

TEST(KicadCliStandIn, PlotsEverySampleFootprintOntoItsOwnExtent) {
  for (const auto& mpn : kSamples) {
    SCOPED_TRACE(mpn);
    TempDir tmp;
    int status = -1;
    const std::string svg = export_footprint(tmp, mpn, read_file(sample(mpn, ".kicad_mod")), status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(svg.empty());
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" standalone=\"no\"?>", 0), 0u);
    const auto size = root_size(svg);
    ASSERT_TRUE(size.has_value()) << svg.substr(0, 600);
    EXPECT_EQ(size->vx, 0.0);
    EXPECT_EQ(size->vy, 0.0);
    EXPECT_DOUBLE_EQ(size->vw, size->width);
    EXPECT_DOUBLE_EQ(size->vh, size->height);
    // Every sample is a small SMD package: a few millimetres, courtyard and texts included.
    EXPECT_GT(size->width, 3.0);
    EXPECT_LT(size->width, 20.0);
    EXPECT_GT(size->height, 3.0);
    EXPECT_LT(size->height, 20.0);
    // Pads on front copper, with silkscreen and courtyard around them.
    EXPECT_NE(svg.find("fill:#C83434;"), std::string::npos);
    EXPECT_NE(svg.find("stroke:#F2EDA1;"), std::string::npos);
    EXPECT_NE(svg.find("stroke:#FF26E2;"), std::string::npos);
    EXPECT_NE(svg.find("<g class=\"stroked-text\"><desc>REF**</desc>"), std::string::npos);
    // The page is the drawing's extent: nothing falls outside it, and something touches
    // each edge (within the width of the widest pen).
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
    EXPECT_LT(min_x, 0.2);
    EXPECT_LT(min_y, 0.2);
    EXPECT_GT(max_x, size->width - 0.2);
    EXPECT_GT(max_y, size->height - 0.2);
  }
}

TEST(KicadCliStandIn, ReadsPreKiCad6ModulesAndLeavesHiddenTextOffThePage) {
  // Old `module` root, `(width W)` strokes, a hidden reference; the visible drawing is one
  // 2 x 1 mm rect pad and a 6 mm silk line 0.2 mm wide, so the page is 6.2 x 1 mm.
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
  ASSERT_TRUE(size.has_value());
  EXPECT_NE(svg.find("width=\"6.2000mm\" height=\"1.0000mm\" viewBox=\"0.0000 0.0000 6.2000 1.0000\""),
            std::string::npos)
      << svg.substr(0, 600);
  EXPECT_NE(svg.find("stroke:#F2EDA1; stroke-width:0.2000;"), std::string::npos);
  EXPECT_EQ(svg.find("REF**"), std::string::npos);
  // The pad, shifted with the page: its corners at x 2.1 and 4.1.
  EXPECT_NE(svg.find("M 2.1000,0.0000 4.1000,0.0000 4.1000,1.0000 2.1000,1.0000 Z"), std::string::npos);
}

// The part of the plot from the first group with `style` up to the next group.
std::string group_after(const std::string& svg, const std::string& style, std::size_t from = 0) {
  const std::size_t at = svg.find(style, from);
  if (at == std::string::npos) return "";
  const std::size_t end = svg.find("<g style=", at);
  return svg.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(KicadCliStandIn, DrawsHolesAsDrillMarksAndNoCopperForANonPlatedHole) {
  // A plated round hole, a plated slot and a non-plated mounting hole the size of its pad,
  // on the front copper only. The page spans -3..3 x -3..3, so centres shift by +3.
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
  const std::string front = group_after(svg, "fill:#C83434;");
  ASSERT_FALSE(front.empty()) << svg;
  EXPECT_NE(front.find("<circle cx=\"1.0000\" cy=\"3.0000\" r=\"0.9000\" />"), std::string::npos);
  // The mounting hole is no copper: only the mask shows it.
  EXPECT_EQ(front.find("r=\"1.7500\""), std::string::npos) << front;
  EXPECT_NE(group_after(svg, "fill:#D864FF;").find("<circle cx=\"3.0000\" cy=\"3.0000\" r=\"1.7500\" />"),
            std::string::npos);
  // After the front copper, white marks: a 0.35 mm dot for each round hole, the slot whole.
  const std::string marks = group_after(svg, "fill:#FFFFFF;", svg.find("fill:#C83434;"));
  EXPECT_NE(marks.find("<circle cx=\"1.0000\" cy=\"3.0000\" r=\"0.1750\" />"), std::string::npos) << marks;
  EXPECT_NE(marks.find("<circle cx=\"3.0000\" cy=\"3.0000\" r=\"0.1750\" />"), std::string::npos);
  EXPECT_NE(marks.find("M 5.4000,"), std::string::npos) << "the slot, 0.8 wide around x = 5";
  EXPECT_NE(marks.find("4.6000,"), std::string::npos);
  EXPECT_NE(marks.find(",1.9000"), std::string::npos) << "the slot's ends, 2.2 apart around y = 3";
  EXPECT_NE(marks.find(",4.1000"), std::string::npos);
}

TEST(KicadCliStandIn, ExitStatuses) {
  TempDir tmp;
  const fs::path lib = tmp / "lib.pretty", out = tmp / "out";
  fs::create_directories(lib);
  fs::copy_file(sample("LM358", ".kicad_mod"), lib / "LM358.kicad_mod");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"version"}, 0},
      {{"--version"}, 0},
      {{}, 2},
      {{"fp", "export", "svg", "--no-such-option", lib.string()}, 2},
      {{"fp", "export", "svg", "--footprint", "LM358", "--output", out.string()}, 2},
      {{"fp", "export", "svg", "--footprint"}, 2},
      {{"fp", "export", "svg", "--footprint", "NE555", "--output", out.string(), lib.string()}, 1},
      {{"fp", "export", "svg", "--footprint", "LM358", "--output", out.string(), (tmp / "none").string()}, 1},
      {{"pcb", "export", "svg", "board.kicad_pcb"}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto r = run_program(kicad_cli(), c.args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_FALSE(r.out.empty());
    } else {
      EXPECT_FALSE(r.err.empty());
    }
  }
  EXPECT_FALSE(fs::exists(out / "NE555.svg"));
}

TEST(QuorralStandIn, PlotsEverySampleSymbolOnTheWholeSheet) {
  for (const auto& mpn : kSamples) {
    SCOPED_TRACE(mpn);
    TempDir tmp;
    write_file(tmp / "wrapper.kicad_sch", wrapper_for(read_file(sample(mpn, ".kicad_sym"))));
    const auto r = run_program(quorral(), {"sch", "export", "svg", (tmp / "wrapper.kicad_sch").string(), "--out",
                                           (tmp / "sheet.svg").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string svg = read_file(tmp / "sheet.svg");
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
  }
}

TEST(QuorralStandIn, PlacesTheChosenUnitWithYFlipped) {
  TempDir tmp;
  write_file(tmp / "wrapper.kicad_sch", wrapper_for(read_file(sample("LM358", ".kicad_sym"))));
  const auto r = run_program(quorral(), {"sch", "export", "svg", (tmp / "wrapper.kicad_sch").string(), "--out",
                                         (tmp / "sheet.svg").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string svg = read_file(tmp / "sheet.svg");
  // Unit A: the output pin from its tip at library (7.62, 0), the + input at (-7.62, 2.54)
  // which lies above the sheet's y = 100, and the triangle's apex.
  EXPECT_NE(svg.find("<path d=\"M107.6200 100.0000\nL105.0800 100.0000\n\" />"), std::string::npos);
  EXPECT_NE(svg.find("<path d=\"M92.3800 97.4600\nL94.9200 97.4600\n\" />"), std::string::npos);
  EXPECT_NE(svg.find("105.0800,100.0000"), std::string::npos);
  EXPECT_NE(svg.find("<desc>+</desc>"), std::string::npos);
  // The reference stands above the symbol (library y 5.08) and the value below (y -5.08),
  // both left-justified at library x 0: a missing y flip swaps them.
  const auto ref = text_position(svg, "U?A");
  const auto value = text_position(svg, "LM358");
  ASSERT_TRUE(ref.has_value());
  ASSERT_TRUE(value.has_value());
  EXPECT_DOUBLE_EQ(ref->first, 100.0);
  EXPECT_GT(ref->second, 94.0);
  EXPECT_LT(ref->second, 96.0);
  EXPECT_GT(value->second, 104.0);
  EXPECT_LT(value->second, 106.0);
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
      "    (property \"Value\" \"Hidden-Value\" (at 0 -3.81 0) (hide yes) (effects (font (size 1.27 1.27))))\n"
      "    (property \"Note\" \"Shown-Note\" (at 0 -6.35 0) (effects (font (size 1.27 1.27))))\n"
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
  write_file(tmp / "wrapper.kicad_sch", wrapper_for(lib));
  const auto r = run_program(quorral(), {"sch", "export", "svg", (tmp / "wrapper.kicad_sch").string(),
                                         "--out", (tmp / "sheet.svg").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string svg = read_file(tmp / "sheet.svg");
  EXPECT_NE(svg.find("<desc>IN</desc>"), std::string::npos);
  EXPECT_NE(svg.find("<desc>Q?</desc>"), std::string::npos);
  EXPECT_NE(svg.find("<circle cx=\"100.0000\" cy=\"100.0000\" r=\"2.5400\" />"), std::string::npos);
  // A field other than reference and value takes the field colour.
  EXPECT_NE(svg.find("stroke:#840084;"), std::string::npos);
  EXPECT_NE(svg.find("<desc>Shown-Note</desc>"), std::string::npos);
  for (const char* gone : {"GONE", "Hidden-Value", "<desc>11</desc>", "<desc>12</desc>", "<desc>13</desc>"}) {
    EXPECT_EQ(svg.find(gone), std::string::npos) << gone;
  }
  EXPECT_EQ(svg.find("stroke:#A90000;"), std::string::npos);  // no pin number anywhere
  // Only the visible pin's line: one segment ending at the body.
  EXPECT_EQ(count(svg, "L97.4600 100.0000"), 1u);
}

TEST(QuorralStandIn, ExitStatuses) {
  TempDir tmp;
  const std::string good = (tmp / "good.kicad_sch").string();
  write_file(good, wrapper_for(read_file(sample("NE555", ".kicad_sym"))));
  std::string missing_symbol = wrapper_for(read_file(sample("NE555", ".kicad_sym")));
  missing_symbol.replace(missing_symbol.find("(lib_id \"NE555\")"), 16, "(lib_id \"NE556\")");
  write_file(tmp / "missing.kicad_sch", missing_symbol);
  write_file(tmp / "broken.kicad_sch", "(kicad_sch (version 20211123) (lib_symbols (symbol \"A\"");
  const std::string out = (tmp / "o.svg").string();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"sch", "export", "svg", good, "--out", out}, 0},
      {{"sch", "export", "svg", good}, 2},
      {{"sch", "export", "svg", good, "--out"}, 2},
      {{"sch", "export", "svg", good, "--out", out, "--colour", "x"}, 2},
      {{"sch", "export", "pdf", good, "--out", out}, 2},
      {{}, 2},
      {{"sch", "export", "svg", (tmp / "absent.kicad_sch").string(), "--out", out}, 1},
      {{"sch", "export", "svg", (tmp / "broken.kicad_sch").string(), "--out", out}, 1},
      {{"sch", "export", "svg", (tmp / "missing.kicad_sch").string(), "--out", out}, 1},
      {{"sch", "export", "svg", good, "--out", (tmp / "no-dir" / "o.svg").string()}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    fs::remove(out);
    const auto r = run_program(quorral(), c.args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(fs::exists(out), c.status == 0);
    if (c.status != 0) {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

}  // namespace

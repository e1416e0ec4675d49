// What the check reads from symbol libraries and footprints, across the
// spellings KiCad has used.

#include <string>

#include <gtest/gtest.h>

#include "kicad/parts.hpp"
#include "support/temp_dir.hpp"

namespace vellix::kicad {
namespace {

using Numbers = std::vector<std::string>;

// The first symbol is the one read. LM358 has no pins of its own, so they come from Dual_OpAmp,
// which stands later in the file, while the name stays LM358.
TEST(SymbolPins, EveryUnitHiddenPinsIncludedFollowingExtends) {
  const std::string lib = R"((kicad_symbol_lib (version 20211014)
  (symbol "LM358" (extends "Dual_OpAmp"))
  (symbol "Dual_OpAmp" (in_bom yes)
    (symbol "Dual_OpAmp_1_1"
      (pin output line (at 7.62 0 180) (length 2.54) (name "~" (effects)) (number "1" (effects)))
      (pin input line (at -7.62 2.54 0) (length 2.54) (name "+" (effects)) (number "3" (effects))))
    (symbol "Dual_OpAmp_2_1"
      (pin output line (at 7.62 0 180) (length 2.54) (name "~") (number "7")))
    (symbol "Dual_OpAmp_3_1"
      (pin power_in line (at 0 -7.62 90) (length 2.54) hide (name "V-") (number "4"))
      (pin power_in line (at 0 7.62 270) (length 2.54) (hide yes) (name "V+") (number "8"))
      (pin no_connect line (at 0 0 0) (length 0) (name "NC") (number ""))
      (pin passive line (at 0 0 0) (length 0) (name "X"))))
  (symbol "Other" (symbol "Other_1_1" (pin input line (at 0 0 0) (length 1) (number "99")))))
)";
  auto pins = read_symbol_pins(lib);
  ASSERT_TRUE(pins) << pins.error().message();
  EXPECT_EQ(pins->name, "LM358");
  // Numbers keep the file order across units: 1 and 3, then 7, then 4 and 8. Both spellings of a
  // hidden pin count. The pin with an empty number and the one with none are left out, and 99
  // belongs to a symbol that LM358 does not extend.
  EXPECT_EQ(pins->numbers, (Numbers{"1", "3", "7", "4", "8"}));
}

TEST(SymbolPins, RefusesWhatIsNotASymbolLibrary) {
  // A symbol that extends itself must end in an error instead of being followed forever. An
  // unclosed bracket is found by the s-expression reader, whose message is passed on behind the
  // "not a symbol library" prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"(footprint \"x\")", "not a symbol library: no (kicad_symbol_lib ...)"},
      {"(kicad_symbol_lib (version 1))", "symbol library holds no symbol"},
      {"(kicad_symbol_lib (symbol \"A\" (extends \"B\")))",
       "symbol A extends B, which the library does not hold"},
      {"(kicad_symbol_lib (symbol \"A\" (extends \"A\")))", "symbol A: extends loops"},
      {"(kicad_symbol_lib (symbol \"A\"", "not a symbol library: unclosed '(' at end of file"},
      {"", "not a symbol library: no (kicad_symbol_lib ...)"},
  };
  for (const auto& [text, message] : cases) {
    auto pins = read_symbol_pins(text);
    ASSERT_FALSE(pins) << text;
    EXPECT_EQ(pins.error().message(), message) << text;
  }
}

TEST(Footprint, ReadsPadsOutlinesAndTheFirstShownModel) {
  const std::string text = R"((footprint "SOT-23" (version 20221018)
  (fp_rect (start -1.9 -1.7) (end 1.9 1.7) (stroke (width 0.05)) (layer "F.CrtYd"))
  (fp_line (start -0.65 -1.45) (end 0.65 -1.45) (layer "F.Fab"))
  (fp_line (start -9 -9) (end 9 9) (layer "F.SilkS"))
  (pad "1" smd roundrect (at -0.9375 -0.95) (size 1.475 0.6) (layers "F.Cu"))
  (pad "2" smd roundrect (at -0.9375 0.95 90) (size 1.475 0.6) (layers "F.Cu"))
  (pad "" np_thru_hole circle (at 0 0) (size 1 1) (drill 1))
  (pad "3" smd oval (at) (size 1 1))
  (model "${KICAD6_3DMODEL_DIR}/hidden.wrl" (hide yes) (offset (xyz 9 9 9)))
  (model "${KICAD6_3DMODEL_DIR}/SOT-23.wrl"
    (offset (xyz 0.5 -1 0.25)) (scale (xyz 1 1 2)) (rotate (xyz 0 0 -90)))
  (model "second.wrl"))
)";
  auto fp = read_footprint(text);
  ASSERT_TRUE(fp) << fp.error().message();
  EXPECT_EQ(fp->name, "SOT-23");
  ASSERT_EQ(fp->pads.size(), 3u);  // the pad without a readable place is left out
  EXPECT_EQ(fp->pads[0].number, "1");
  // The third value of (at) is the rotation; the second pad is the one that has it.
  EXPECT_DOUBLE_EQ(fp->pads[1].angle_deg, 90);
  // A pad with an empty number is kept, unlike a symbol pin without one.
  EXPECT_EQ(fp->pads[2].number, "");
  EXPECT_TRUE(fp->pads[2].round);

  const auto court = extent(fp->courtyard);
  ASSERT_TRUE(court);
  // The silkscreen line runs from -9 to 9, so it would widen these bounds if its layer were taken
  // for the courtyard.
  EXPECT_DOUBLE_EQ(court->min_x, -1.9);
  EXPECT_DOUBLE_EQ(court->max_y, 1.7);
  // One line is on F.Fab; the silkscreen line must not be counted here either.
  EXPECT_EQ(fp->fab.size(), 1u);

  ASSERT_TRUE(fp->model);
  // The hidden model before this one is skipped and second.wrl after it is ignored. The hidden
  // model's offset of 9 9 9 would show at once if the wrong one were read.
  EXPECT_EQ(fp->model->path, "${KICAD6_3DMODEL_DIR}/SOT-23.wrl");
  EXPECT_EQ(fp->model->offset_mm, (std::array<double, 3>{0.5, -1, 0.25}));
  EXPECT_EQ(fp->model->scale, (std::array<double, 3>{1, 1, 2}));
  EXPECT_EQ(fp->model->rotate_deg, (std::array<double, 3>{0, 0, -90}));

  // The turned pad lies across: 0.6 wide, 1.475 tall.
  const auto pads = pad_extent(fp->pads);
  ASSERT_TRUE(pads);
  // The left edge comes from the unturned first pad: -0.9375 - 0.7375 = -1.675. The turned pad
  // reaches only -0.9375 - 0.3 = -1.2375.
  EXPECT_NEAR(pads->min_x, -0.9375 - 1.475 / 2, 1e-9);
  // The turned pad sets this edge: 0.95 + 0.7375 = 1.6875. Ignoring the rotation would give 0.95 +
  // 0.3 = 1.25.
  EXPECT_NEAR(pads->max_y, 0.95 + 1.475 / 2, 1e-9);
}

TEST(KiCad9, SymbolAndFootprintFixtures) {
  // Tab indentation, (hide yes), exclude_from_sim, embedded_fonts, generator_version,
  // (version 2024xxxx), quoted layers, fp_rect courtyard, fp_poly fabrication outline.
  const std::string dir = std::string(VELLIX_SOURCE_DIR) + "/tests/fixtures/kicad9/PD9/";
  auto pins = read_symbol_pins(testing::read_file(dir + "PD9.kicad_sym"));
  ASSERT_TRUE(pins) << pins.error().message();
  EXPECT_EQ(pins->name, "PD9");
  EXPECT_EQ(pins->numbers, (Numbers{"1", "2"}));

  auto fp = read_footprint(testing::read_file(dir + "PD9.kicad_mod"));
  ASSERT_TRUE(fp) << fp.error().message();
  EXPECT_EQ(fp->name, "PD9");
  ASSERT_EQ(fp->pads.size(), 2u);
  EXPECT_EQ(fp->pads[0].number, "1");
  EXPECT_DOUBLE_EQ(fp->pads[0].at.x, -1.05);
  EXPECT_DOUBLE_EQ(fp->pads[1].at.x, 1.05);
  EXPECT_DOUBLE_EQ(fp->pads[1].width, 0.625);
  EXPECT_DOUBLE_EQ(fp->pads[1].height, 0.45);
  const auto court = extent(fp->courtyard);
  ASSERT_TRUE(court);
  EXPECT_DOUBLE_EQ(court->min_x, -1.6);
  EXPECT_DOUBLE_EQ(court->max_y, 1.05);
  const auto fab = extent(fp->fab);
  ASSERT_TRUE(fab);
  // Differs from the courtyard's -1.6, so mixing up the two layers would be noticed.
  EXPECT_DOUBLE_EQ(fab->min_x, -0.9);
  EXPECT_DOUBLE_EQ(fab->max_y, 0.7);
  ASSERT_TRUE(fp->model);
  EXPECT_EQ(fp->model->path, "${KICAD9_3DMODEL_DIR}/Diode_SMD.3dshapes/D_SOD-323.step");
  // An (offset) is already in millimetres and is taken as it stands; the old (at) spelling in the
  // next test is scaled from inches.
  EXPECT_EQ(fp->model->offset_mm, (std::array<double, 3>{0, 0, 0.1}));
  EXPECT_EQ(fp->model->rotate_deg, (std::array<double, 3>{0, 0, 180}));
}

TEST(Footprint, OldModuleSpellingInchOffsetsAndArcs) {
  // Before KiCad 6: (module ...), unquoted layers, (at) in inches, arcs by
  // centre, start point and angle.
  const std::string text = R"((module TO-92 (layer F.Cu)
  (fp_arc (start 0 0) (end 2 0) (angle 90) (layer F.CrtYd) (width 0.05))
  (fp_circle (center 0 0) (end 0 -3) (layer F.Fab) (width 0.1))
  (pad 1 thru_hole rect (at -1.27 0) (size 1 1) (drill 0.6) (layers *.Cu))
  (model ${KISYS3DMOD}/TO-92.wrl (at (xyz 0.1 0 0)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 0))))
)";
  auto fp = read_footprint(text);
  ASSERT_TRUE(fp) << fp.error().message();
  EXPECT_EQ(fp->pads.at(0).number, "1");
  ASSERT_TRUE(fp->model);
  // 0.1 inch times 25.4 is 2.54 mm.
  EXPECT_NEAR(fp->model->offset_mm[0], 2.54, 1e-12);

  // A quarter arc from (2, 0) through the y-down quadrant to (0, 2).
  const auto arc = extent(fp->courtyard);
  // In this old form (start) is the centre and (end) the point where the arc begins. Reading them
  // as two end points would give a different shape.
  ASSERT_TRUE(arc);
  EXPECT_NEAR(arc->min_x, 0, 1e-9);
  EXPECT_NEAR(arc->max_x, 2, 1e-9);
  EXPECT_NEAR(arc->min_y, 0, 1e-9);
  EXPECT_NEAR(arc->max_y, 2, 1e-9);
  const auto circle = extent(fp->fab);
  ASSERT_TRUE(circle);
  // The circle is given by its centre and a point on it: (0, -3) lies 3 from the centre, so the
  // width is 6.
  EXPECT_NEAR(circle->width(), 6, 1e-9);
}

TEST(Footprint, ThreePointArcGoesThroughItsMiddle) {
  // From (-1, 0) to (1, 0) through (0, 1): the lower half on a y-down board.
  auto fp = read_footprint(
      "(footprint \"x\" (fp_arc (start -1 0) (mid 0 1) (end 1 0) (layer \"F.CrtYd\")))");
  ASSERT_TRUE(fp);
  const auto r = extent(fp->courtyard);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->min_y, 0, 1e-9);
  // The circle through the three points has its centre at (0, 0) and radius 1. Taking the other
  // half would give y from -1 to 0, and joining just the end points would give a maximum of 0.
  EXPECT_NEAR(r->max_y, 1, 1e-9);
}

TEST(Footprint, HostileArcAnglesDrawAtMostOneTurn) {
  auto fp = read_footprint(
      "(module x (fp_arc (start 0 0) (end 1 0) (angle 1e300) (layer F.CrtYd)))");
  ASSERT_TRUE(fp);
  // The number of pieces must not grow with the angle: at 1e300 degrees an uncapped loop would
  // practically never finish or would exhaust memory.
  EXPECT_LE(fp->courtyard.size(), 64u);
  const auto r = extent(fp->courtyard);
  ASSERT_TRUE(r);
  // Capped at one turn, the arc is a full circle of radius 1, hence a width of 2.
  EXPECT_NEAR(r->width(), 2, 1e-9);
}

TEST(Footprint, RefusesWhatIsNotAFootprint) {
  // In the last text the outer list begins with another list, not a word, so the footprint inside
  // it does not count as the top level.
  for (const char* text : {"(kicad_symbol_lib)", "", "((footprint))"}) {
    auto fp = read_footprint(text);
    ASSERT_FALSE(fp) << text;
    EXPECT_EQ(fp.error().message(), "not a footprint: no (footprint ...) or (module ...)");
  }
  auto broken = read_footprint("(footprint \"x\" (pad \"1\" smd rect (at 0 0) (size 1 1)");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "not a footprint: unclosed '(' at end of file");
  // Numbers that are not numbers leave the item out instead of failing.
  auto odd = read_footprint(
      "(footprint \"x\" (pad \"1\" smd rect (at a b) (size 1 1)) (fp_line (start 0) (layer F.CrtYd)))");
  ASSERT_TRUE(odd);
  // a and b do not parse as numbers, so the pad has no position and is dropped.
  EXPECT_TRUE(odd->pads.empty());
  // The line has one start coordinate and no end, so it is dropped although its layer is the
  // courtyard's.
  EXPECT_TRUE(odd->courtyard.empty());
}

}  // namespace
}  // namespace vellix::kicad

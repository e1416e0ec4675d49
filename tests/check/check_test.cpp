// The pure check: where KiCad puts a model, and where each finding starts.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "check/check.hpp"

namespace vellix::check {
namespace {

constexpr double kEps = 1e-9;

// A model 6 × 4 × 2 mm whose own box is not centred: x 0..6, y 1..5, z 0..2.
const Box3 kModel{{{0, 6}, {1, 5}, {0, 2}}};

// A box is indexed by axis, then by end, low before high. Comparing the ends one by one also fails
// a box whose ends were swapped, which a comparison of sizes would miss.
void expect_box(const Box3& got, const Box3& want) {
  for (int a = 0; a < 3; ++a) {
    for (int e = 0; e < 2; ++e) EXPECT_NEAR(got[a][e], want[a][e], 1e-9) << "axis " << a << " end " << e;
  }
}

// The rows fix the order of steps: scale, turn, offset, and the flip of y last. In "offset in the
// model's frame" y 1..5 moves by 2 to 3..7 and then flips to -7..-3; flipping first would give
// -3..1.
TEST(PlaceModel, AsKiCadDoes) {
  struct Case {
    const char* what;
    kicad::ModelPlacement p;
    Box3 board;
  };
  // The three arrays have the same type, so a swapped pair would still compile: the order is
  // offset, scale, rotate.
  auto placement = [](std::array<double, 3> offset, std::array<double, 3> scale,
                      std::array<double, 3> rotate) {
    kicad::ModelPlacement p;
    p.offset_mm = offset;
    p.scale = scale;
    p.rotate_deg = rotate;
    return p;
  };
  const Case cases[] = {
      // The model's y points up, the board's down.
      {"as is", placement({0, 0, 0}, {1, 1, 1}, {0, 0, 0}), {{{0, 6}, {-5, -1}, {0, 2}}}},
      {"offset in the model's frame", placement({1, 2, 3}, {1, 1, 1}, {0, 0, 0}),
       {{{1, 7}, {-7, -3}, {3, 5}}}},
      {"scale before the offset", placement({1, 0, 0}, {2, 0.5, 1}, {0, 0, 0}),
       {{{1, 13}, {-2.5, -0.5}, {0, 2}}}},
      // +90 about z turns clockwise seen from above: model x goes to model -y.
      {"z turn", placement({0, 0, 0}, {1, 1, 1}, {0, 0, 90}), {{{1, 5}, {0, 6}, {0, 2}}}},
      // +90 about x: the model's z becomes its y, its y goes under the board.
      {"x turn", placement({0, 0, 0}, {1, 1, 1}, {90, 0, 0}), {{{0, 6}, {-2, 0}, {-5, -1}}}},
      {"turn, then offset", placement({0, 0, 1}, {1, 1, 1}, {0, 0, 180}), {{{-6, 0}, {1, 5}, {1, 3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_box(place_model(kModel, c.p), c.board);
  }
}

// A footprint whose courtyard is `w` × `h` around the origin, with pads 1..n.
kicad::Footprint footprint(double w, double h, int pads = 0) {
  // The courtyard is a closed ring of four segments, each starting where the last one ended. The
  // numbered pads all lie at the origin, which suits tests that match numbers only; with no pads
  // asked for, and no pins given to run, no pin finding can arise.
  kicad::Footprint fp;
  const kicad::Point a{-w / 2, -h / 2}, b{w / 2, -h / 2}, c{w / 2, h / 2}, d{-w / 2, h / 2};
  fp.courtyard = {{a, b}, {b, c}, {c, d}, {d, a}};
  for (int i = 1; i <= pads; ++i) fp.pads.push_back({std::to_string(i), {0, 0}, 0.5, 0.5, 0, false, "smd", true, false});
  return fp;
}

// The box stands on the board with its bottom at z = 0, so by itself it gives no reason for a sunk
// finding.
Box3 centred(double w, double h, double z = 1) { return {{{-w / 2, w / 2}, {-h / 2, h / 2}, {0, z}}}; }

std::vector<FindingKind> kinds(const Report& r) {
  std::vector<FindingKind> out;
  for (const auto& f : r.findings) out.push_back(f.kind);
  return out;
}

// An empty model means that no box was measured. The symbol gets the pins exactly as listed,
// duplicates and order included.
Report run(const kicad::Footprint& fp, std::optional<Box3> model, std::vector<std::string> pins = {}) {
  Sources s;
  s.mpn = "X";
  s.footprint = fp;
  s.model_box = model;
  s.symbol = kicad::SymbolPins{"X", std::move(pins), "", {}};
  return check_chip(s);
}

TEST(CheckChip, PlacementFindingsStartWhereTheTableSays) {
  using K = std::vector<FindingKind>;
  struct Case {
    const char* what;
    kicad::Footprint fp;
    Box3 model;
    K expected;
  };
  // The box is taken by value, so the caller's stays as it was. Only x moves, which leaves the
  // size and the height alone.
  auto shifted = [](Box3 b, double dx) {
    b[0][0] += dx;
    b[0][1] += dx;
    return b;
  };
  // The drift rows bracket a limit that is the smaller of 0.5 mm and 10 % of the larger side: for
  // 20 mm, 10 % would be 2 mm, so 0.5 applies; for 2 mm it is 0.2. A turn is reported only when
  // both the courtyard and the model have a clear long side and these disagree. The last row is
  // off centre and turned as well, yet only the scale is reported, since the other two mean little
  // at a wrong size.
  const Case cases[] = {
      {"fits", footprint(7.4, 5.4), centred(6, 4.9), {}},
      {"drift 0.49 mm on a large part", footprint(20, 10), shifted(centred(18, 9), 0.49), {}},
      {"drift 0.51 mm on a large part", footprint(20, 10), shifted(centred(18, 9), 0.51), K{FindingKind::off_centre}},
      // On a 2 mm part the limit is 10 % of the larger side.
      {"drift 0.19 mm on a tiny part", footprint(2, 1.2), shifted(centred(1.6, 0.9), 0.19), {}},
      {"drift 0.21 mm on a tiny part", footprint(2, 1.2), shifted(centred(1.6, 0.9), 0.21), K{FindingKind::off_centre}},
      {"turned", footprint(7.4, 5.4), centred(4.9, 6), K{FindingKind::turned}},
      // A courtyard only 6 % longer one way still shows the part's direction.
      {"turned, nearly square courtyard", footprint(7.7, 8.3), centred(7.8, 6.4), K{FindingKind::turned}},
      {"square model cannot be turned", footprint(7.4, 5.4), centred(5, 5.2), {}},
      {"square footprint says nothing of direction", footprint(6, 6.2), centred(4, 5), {}},
      {"inches read as mm", footprint(7.4, 5.4), centred(6 * 25.4, 4.9 * 25.4), K{FindingKind::wrong_scale}},
      {"tenths of an inch", footprint(7.4, 5.4), centred(6 * 2.54, 4.9 * 2.54), K{FindingKind::wrong_scale}},
      {"mm read as inches", footprint(7.4, 5.4), centred(6 * 0.0394, 4.9 * 0.0394), K{FindingKind::wrong_scale}},
      {"mm read as tenths", footprint(7.4, 5.4), centred(6 * 0.394, 4.9 * 0.394), K{FindingKind::wrong_scale}},
      // Far off every unit slip: no scale finding, the rest still judged.
      {"five times too large", footprint(7.4, 5.4), centred(30, 25), {}},
      {"sunk", footprint(7.4, 5.4), {{{-3, 3}, {-2.45, 2.45}, {-1.75, 0}}}, K{FindingKind::sunk}},
      {"wrong scale hides centre and turn", footprint(7.4, 5.4), shifted(centred(124, 152), 50),
       K{FindingKind::wrong_scale}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The features box is in the model's frame; an identity placement only flips y.
    Box3 model = c.model;
    // Negating a range reverses its ends, so they are swapped first to keep the low end low: 1..5
    // becomes -5..-1.
    std::swap(model[1][0], model[1][1]);
    model[1][0] = -model[1][0];
    model[1][1] = -model[1][1];
    const Report r = run(c.fp, model);
    // The whole list is compared, so an additional finding fails a row just as a missing one does.
    EXPECT_EQ(kinds(r), c.expected);
  }
}

TEST(CheckChip, PinsAndPadsByNumberListingTenAtMost) {
  kicad::Footprint fp = footprint(10, 10, 3);
  fp.pads.push_back({"2", {0, 0}, 1, 1, 0, false, "smd", true, false});  // several pads may share a number
  fp.pads.push_back({"", {0, 0}, 1, 1, 0, true, "smd", true, false});    // a mounting hole has none
  fp.pads.push_back({"EP", {0, 0}, 1, 1, 0, false, "smd", true, false});
  std::vector<std::string> pins = {"1", "2", "2"};
  // The pins are added from 30 down to 3, so the ascending list in the message shows that the
  // check sorts them itself.
  for (int i = 30; i >= 3; --i) pins.push_back(std::to_string(i));
  const Report r = run(fp, std::nullopt, pins);
  // Numbers are counted once each: the repeated pin 2 leaves 30 pins, and pads 1, 2, 3 and EP make
  // 4, with the second pad 2 and the unnumbered hole adding nothing.
  EXPECT_EQ(r.pins, 30u);
  EXPECT_EQ(r.pads, 4u);
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].kind, FindingKind::pin_without_pad);
  // Pins 4 to 30 have no pad, which is 27; ten are named and 27 − 10 = 17 are summed up. The
  // finding's numbers field stops at the same ten.
  EXPECT_EQ(r.findings[0].message, "27 pins without a pad: 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 and 17 more");
  EXPECT_EQ(r.findings[0].numbers.size(), 10u);
  EXPECT_EQ(r.findings[1].message, "1 pad without a pin: EP");
  // A model without a measurement is a note, not a finding, so it does not disturb the count of
  // findings above.
  EXPECT_EQ(r.notes, std::vector<std::string>{"no 3D model measured"});
}

TEST(CheckChip, WithoutOutlinesThePadsStandForTheFootprint) {
  kicad::Footprint fp;
  fp.pads = {{"1", {-2, 0}, 1, 1, 0, false, "smd", true, false}, {"2", {2, 0}, 1, 1, 0, false, "smd", true, false}};
  fp.fab.clear();
  const Report r = run(fp, Box3{{{-2, 2}, {-0.5, 0.5}, {0, 1}}}, {"1", "2"});
  ASSERT_TRUE(r.placement);
  EXPECT_EQ(r.placement->extent_source, "pads");
  // The extent includes the pads' own size, not just their centres: from -2 − 0.5 to 2 + 0.5 is 5
  // mm.
  EXPECT_NEAR(r.placement->extent.width(), 5, kEps);
  EXPECT_EQ(summary(r), "2 pins ↔ 2 pads; model box centred on the pads");
}

TEST(NaturalOrder, CountsNumbersAsNumbers) {
  std::vector<std::string> v = {"10", "2", "A10", "A2", "B1", "1", "EP", "02"};
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return natural_less(a, b); });
  // Runs of digits compare by value, so A2 comes before A10. Equal values still need a fixed
  // order, and "02" goes before "2"; without one, the sorted result could vary with the input
  // order.
  EXPECT_EQ(v, (std::vector<std::string>{"1", "02", "2", "10", "A2", "A10", "B1", "EP"}));
}

TEST(FitSvg, DrawsPadsThePlacedModelDashedAndPinOne) {
  kicad::Footprint fp = footprint(7.4, 5.4);
  // Pad 2 is listed first and pad 1 is turned by 90 degrees, so the drawing must find pin 1 by its
  // number and also handle a rotated pad.
  fp.pads = {{"2", {2.475, 0}, 1.95, 0.6, 0, false, "smd", true, false}, {"1", {-2.475, -1.905}, 1.95, 0.6, 90, false, "smd", true, false}};
  const Report r = run(fp, Box3{{{-3, 3}, {-2.45, 2.45}, {0, 1.75}}}, {"1", "2"});
  const std::string svg = fit_svg(fp, r);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos);
  // The dashed rectangle is the placed model box, with its low corner as x and y: 3 − (−3) = 6
  // wide and 2.45 − (−2.45) = 4.9 high.
  EXPECT_NE(svg.find("<rect x=\"-3.0000\" y=\"-2.4500\" width=\"6.0000\" height=\"4.9000\" fill=\"none\" stroke=\"#00e6dc\""),
            std::string::npos);
  // Pin 1, not the first pad in the file, gets the dot.
  EXPECT_NE(svg.find("<circle cx=\"-2.4750\" cy=\"-1.9050\""), std::string::npos);
  // The sign changes because a positive angle turns counter-clockwise in KiCad but clockwise in
  // SVG, whose y axis points down. The turn is about the pad's own centre; without those two
  // numbers SVG would turn it about the origin.
  EXPECT_NE(svg.find("transform=\"rotate(-90.0000 -2.4750 -1.9050)\""), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

  // Without a model there is nothing dashed.
  const std::string bare = fit_svg(fp, run(fp, std::nullopt, {"1", "2"}));
  EXPECT_EQ(bare.find("stroke-dasharray"), std::string::npos);
}

}  // namespace
}  // namespace vellix::check

namespace vellix::check {
namespace {

// What the files alone tell, read through the part readers from text.
TEST(CheckChip, FileOnlyFindingsAndNotes) {
  // Builds the smallest library text with one symbol A and pins 1 and 2, so that a row differs
  // only in the footprint it names and its filters.
  auto symbol = [](const std::string& footprint, const std::string& filters) {
    return "(kicad_symbol_lib (symbol \"A\" (property \"Footprint\" \"" + footprint +
           "\") (property \"ki_fp_filters\" \"" + filters +
           "\") (symbol \"A_1_1\" (pin passive line (at 0 0 0) (number \"1\")) "
           "(pin passive line (at 0 0 0) (number \"2\")))))";
  };
  // Pad 1 is always a good one on the front; the row supplies pad 2 and whatever stands inside the
  // model entry, where an empty text leaves the placement at its defaults.
  auto footprint = [](const std::string& pad2, const std::string& model) {
    return "(footprint \"R_0603\" (pad \"1\" smd rect (at -0.8 0) (size 0.8 0.9) (layers \"F.Cu\" \"F.Mask\")) " +
           pad2 + " (model \"r.step\" " + model + "))";
  };
  const std::string good_pad2 = "(pad \"2\" smd rect (at 0.8 0) (size 0.8 0.9) (layers \"F.Cu\" \"F.Mask\"))";
  struct Case {
    const char* what;
    std::string sym, fp;
    std::vector<FindingKind> kinds;
    std::vector<std::string> notes;
  };
  // The footprint is compared by the name after the colon: Resistor_SMD:R_0603 and Lib:R_0603 both
  // agree with R_0603, while R_0805 does not. An empty filter gives no note. Filters that miss and
  // a turned model are only noted, as either can be intended, so the last row expects no findings.
  const std::vector<Case> cases{
      {"agrees", symbol("Resistor_SMD:R_0603", "R_*"), footprint(good_pad2, ""), {}, {}},
      {"another footprint named", symbol("Resistor_SMD:R_0805", "R_*"), footprint(good_pad2, ""),
       {FindingKind::other_footprint}, {}},
      {"pin on a hole without plating", symbol("Lib:R_0603", ""),
       footprint("(pad \"2\" np_thru_hole circle (at 0.8 0) (size 0.8 0.8) (drill 0.8) (layers \"*.Mask\"))", ""),
       {FindingKind::pin_on_bare_pad}, {}},
      {"pin on a pad without copper", symbol("Lib:R_0603", ""),
       footprint("(pad \"2\" smd rect (at 0.8 0) (size 0.8 0.9) (layers \"F.Mask\"))", ""),
       {FindingKind::pin_on_bare_pad}, {}},
      {"copper on the back only", symbol("Lib:R_0603", ""),
       "(footprint \"R_0603\" (pad \"1\" smd rect (at -0.8 0) (size 0.8 0.9) (layers \"B.Cu\")) "
       "(pad \"2\" smd rect (at 0.8 0) (size 0.8 0.9) (layers \"B.Cu\" \"B.Mask\")))",
       {FindingKind::back_side}, {}},
      {"filters miss, model moved", symbol("Lib:R_0603", "C_* L_?"),
       footprint(good_pad2, "(offset (xyz 0 0 0)) (rotate (xyz 0 0 90))"), {},
       {"footprint R_0603 is not among the symbol's filters (C_* L_?)", "model placed with rotate (0.00 0.00 90.00)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sources s;
    s.mpn = "A";
    auto pins = kicad::read_symbol_pins(c.sym);
    // Stops the test with the parser's message before the result is dereferenced.
    ASSERT_TRUE(pins) << pins.error().message();
    s.symbol = *pins;
    auto fp = kicad::read_footprint(c.fp);
    ASSERT_TRUE(fp) << fp.error().message();
    s.footprint = *fp;
    // Says that a model exists while model_box stays unset, which makes the check add a note that
    // it could not be measured. That note comes from this setup and not from the row, so the loop
    // below drops it before comparing.
    s.has_model = true;
    const Report r = check_chip(s);
    EXPECT_EQ(kinds(r), c.kinds);
    std::vector<std::string> notes;
    for (const auto& n : r.notes) {
      if (n != "3D model could not be measured") notes.push_back(n);
    }
    EXPECT_EQ(notes, c.notes);
  }
}

}  // namespace
}  // namespace vellix::check

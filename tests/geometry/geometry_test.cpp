/*
 * Checks the path from the text of a schematic symbol to a cropped SVG: points are collected from
 * the text, a box is put around them, and the size attributes of the SVG are rewritten to that
 * box. The helper `crop` chains the three steps as the worked examples need them, while the other
 * tests take one step at a time with malformed, empty or extreme input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_sym/geometry.hpp"

namespace {

using namespace vellix::render_sym;

constexpr std::string_view kRectangle =
    "(symbol \"R_0_1\" (rectangle (start -5.08 7.62) (end 5.08 -7.62) (stroke (width 0.254))"
    " (fill (type background))))";
constexpr std::string_view kPinLeft =
    "(symbol \"R_1_1\" (pin passive line (at -7.62 2.54 0) (length 2.54)"
    " (name \"~\" (effects (font (size 1.27 1.27)))) (number \"1\" (effects (font (size 1.27 1.27))))))";
constexpr std::string_view kSheetSvg =
    R"x(<svg xmlns="http://www.w3.org/2000/svg" width="297.0022mm" height="210.0072mm" viewBox="0.0000 0.0000 297.0022 210.0072">)x";

// A block without points has no box, and the sheet then comes back unchanged.
std::string crop(std::string_view block) {
  const auto box = crop_box(symbol_points(block));
  return box ? crop_svg_size(kSheetSvg, *box) : std::string(kSheetSvg);
}

// Returns the text from `width=` up to, but not including, the last character. It expects the SVG
// to contain that attribute and to end in ">", as `kSheetSvg` does.
std::string size_attributes(std::string_view svg) {
  const std::size_t at = svg.find("width=");
  return std::string(svg.substr(at, svg.size() - 1 - at));
}

struct PointsCase {
  const char* name;
  std::string block;
  std::vector<Point> expected;
};

TEST(SymbolPoints, CollectsInPassOrderAndSkipsMalformedMatches) {
  // Points come out pass by pass and not in text order: in the first case the arc is written
  // first, yet the polyline points precede it. A pin adds its anchor and then a point at its
  // length on either side, so (1, 2) with length 3 at angle 0 gives x values 1, 4 and -2.
  const PointsCase cases[] = {
      {"polyline points, then rectangle and arc ends",
       "(arc (start 1 2) (mid 9 9) (end 3 4)) (polyline (pts (xy -1.5 0) (xy 2 .5)))",
       {{-1.5, 0}, {2, 0.5}, {1, 2}, {3, 4}}},
      {"pin anchor and both possible ends, angle 0", "(pin input line (at 1 2 0) (length 3))",
       {{1, 2}, {4, 2}, {-2, 2}}},
      {"pin_names and pin_numbers are settings, not pins",
       "(pin_names (offset 0)) (at 5 5 0) (length 1) (pin_numbers hide)", {}},
      {"each pin pairs with the first at and then the first length after it",
       "(pin (name \"x\") (at 1 1 0) (at 7 7 0) (length 1) (length 9))", {{1, 1}, {2, 1}, {0, 1}}},
      {"an at that is not three numbers is passed over; a malformed one is taken and spoils the pin",
       "(pin (at 1 2) (at 3 4 0) (length 1)) (pin (at 1.2.3 4 0) (at 5 5 0) (length 1))",
       {{3, 4}, {4, 4}, {2, 4}}},
      {"circles, arc mid points and text positions are not collected",
       "(circle (center 10 10) (radius 5)) (text \"T\" (at 20 20 0)) (mid 30 30)", {}},
      {"a malformed number drops its whole match only",
       "(xy 1.2.3 4) (xy 5 6) (start . 1) (end 7 -8)", {{5, 6}, {7, -8}}},
      {"a pin with a malformed length adds none of its points",
       "(pin (at 1 2 0) (length 1..5)) (pin (at 0 0 0) (length 1))", {{0, 0}, {1, 0}, {-1, 0}}},
      {"numbers out of double range are malformed", "(xy 1" + std::string(400, '0') + " 1)", {}},
  };
  for (const auto& c : cases) {
    const auto points = symbol_points(c.block);
    // Must be fatal, since the loop below indexes both lists by the same count.
    ASSERT_EQ(points.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_DOUBLE_EQ(points[i].x, c.expected[i].x) << c.name << " #" << i;
      EXPECT_DOUBLE_EQ(points[i].y, c.expected[i].y) << c.name << " #" << i;
    }
  }
}

TEST(SymbolPoints, VerticalPinMovesOnlyByTheCosineResidue) {
  const auto points = symbol_points("(pin (at 0 0 90) (length 2.54))");
  ASSERT_EQ(points.size(), 3u);
  // The raw cosine is kept and not rounded to zero; times 2.54 it comes to about 1.6e-16, within
  // the tolerance of the next line.
  EXPECT_NE(points[1].x, 0.0);  // cos(90 degrees) in double is about 6.1e-17
  EXPECT_NEAR(points[1].x, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(points[1].y, 2.54);
  EXPECT_DOUBLE_EQ(points[2].y, -2.54);
}

TEST(CropBox, EmptyAndSinglePoint) {
  EXPECT_FALSE(crop_box({}).has_value());
  // The origin sits at 100 on both axes, y is flipped and the margin is 4: left is 100 + 1 - 4 =
  // 97 and top is 100 - 2 - 4 = 94. A single point has no extent, so the two margins alone make
  // the size of 8.
  const auto box = crop_box({{1, 2}});
  ASSERT_TRUE(box.has_value());
  EXPECT_DOUBLE_EQ(box->left, 97);
  EXPECT_DOUBLE_EQ(box->top, 94);
  EXPECT_DOUBLE_EQ(box->width, 8);
  EXPECT_DOUBLE_EQ(box->height, 8);
}

TEST(CropSvgSize, WorkedExamples) {
  // For the rectangle, left is 100 - 5.08 - 4 = 90.92 and the width 10.16 + 8 = 18.16. The left
  // pin reaches out to x = -10.16, which moves left to 85.84. A circle yields no points, so the
  // full sheet remains. The last case shows that the box is not clamped to the sheet: left becomes
  // -54.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(kRectangle),
       R"x(width="18.160mm" height="23.240mm" viewBox="90.9200 88.3800 18.1600 23.2400")x"},
      {std::string(kRectangle) + std::string(kPinLeft),
       R"x(width="23.240mm" height="23.240mm" viewBox="85.8400 88.3800 23.2400 23.2400")x"},
      {std::string(kRectangle) + "(pin (at 0 7.62 90) (length 2.54))",
       R"x(width="18.160mm" height="25.780mm" viewBox="90.9200 85.8400 18.1600 25.7800")x"},
      {"(symbol \"C\" (circle (center 0 0) (radius 2)))",
       R"x(width="297.0022mm" height="210.0072mm" viewBox="0.0000 0.0000 297.0022 210.0072")x"},
      {"(polyline (pts (xy -150 -150) (xy 0 0)))",
       R"x(width="158.000mm" height="158.000mm" viewBox="-54.0000 96.0000 158.0000 158.0000")x"},
  };
  for (const auto& [block, expected] : cases) EXPECT_EQ(size_attributes(crop(block)), expected) << block;
}

TEST(CropSvgSize, OnlyTheExactAttributeRunIsRewritten) {
  const CropBox box{1, 2, 3, 4};
  // Only the first match changes. Swapped attributes, another unit or a second space between
  // attributes prevent a match, and the text is returned as it came.
  const std::pair<std::string, std::string> cases[] = {
      {R"x(<svg width="1mm" height="2mm" viewBox="0 0 1 2"/><svg width="5mm" height="6mm" viewBox="x"/>)x",
       R"x(<svg width="3.000mm" height="4.000mm" viewBox="1.0000 2.0000 3.0000 4.0000"/><svg width="5mm" height="6mm" viewBox="x"/>)x"},
      {R"x(<svg height="2mm" width="1mm" viewBox="0 0 1 2">)x", R"x(<svg height="2mm" width="1mm" viewBox="0 0 1 2">)x"},
      {R"x(<svg width="1in" height="2mm" viewBox="0 0 1 2">)x", R"x(<svg width="1in" height="2mm" viewBox="0 0 1 2">)x"},
      {R"x(<svg width="1mm"  height="2mm" viewBox="0 0 1 2">)x", R"x(<svg width="1mm"  height="2mm" viewBox="0 0 1 2">)x"},
  };
  for (const auto& [svg, expected] : cases) EXPECT_EQ(crop_svg_size(svg, box), expected);
  // Empty values still match. Width and height get three decimals and the viewBox four, so 0.0005
  // appears as 0.001 in one and 0.0005 in the other, and -0.00004 rounds to zero but keeps its
  // sign.
  EXPECT_EQ(crop_svg_size(R"x(width="mm" height="mm" viewBox="")x", {-0.00004, -1.23456, 1e6, 0.0005}),
            R"x(width="1000000.000mm" height="0.001mm" viewBox="-0.0000 -1.2346 1000000.0000 0.0005")x");
}

}  // namespace

/*
 * Checks the arithmetic that takes a KiCad symbol, given as s-expression text, to a place on a
 * drawing sheet and a crop rectangle around it. drawn_units drops the units that are not drawn,
 * symbol_points collects coordinates from the rest, and crop_box or crop_box_at puts a 4 mm margin
 * around them. sheet_layout chooses paper and position, while plotted_text_points reads text
 * strokes back out of a plotted SVG. Symbol y runs up and sheet y runs down, so a point lands at
 * (at.x + x, at.y - y).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render_sym/geometry.hpp"
#include "render_sym/sheet.hpp"

namespace {

using namespace vellix::render_sym;

// Makes a one-unit symbol centred on the origin, with `extra` ahead of the unit. The minus signs
// are pasted in front of the numbers, so neither half may be negative.
std::string rectangle_block(double half_w, double half_h, std::string_view extra = "") {
  const std::string w = std::to_string(half_w), h = std::to_string(half_h);
  return "(symbol \"S\" " + std::string(extra) + "(symbol \"S_0_1\" (rectangle (start -" + w + " " + h +
         ") (end " + w + " -" + h + "))))";
}

TEST(DrawnUnits, KeepsUnitsZeroAndOneInStylesZeroAndOne) {
  // The two trailing numbers of a nested name are read as unit and style: FPGA_2_1 goes for its
  // unit, FPGA_1_2 for its style. The property quotes the opening of a unit, which catches a scan
  // that ignores string quoting.
  const std::string block =
      "(symbol \"FPGA\" (property \"Note\" \"see (symbol \\\"FPGA_2_1\\\" here\")\n"
      "  (symbol \"FPGA_0_1\" (rectangle (start -1 1) (end 1 -1)))\n"
      "  (symbol \"FPGA_1_1\" (pin input line (at -5 0 0) (length 2.54)))\n"
      "  (symbol \"FPGA_2_1\" (rectangle (start -90 90) (end 90 -90)))\n"
      "  (symbol \"FPGA_1_2\" (rectangle (start -70 70) (end 70 -70)))\n"
      "  (symbol \"MY_PART_A\" (rectangle (start -2 2) (end 2 -2)))\n"
      ")";
  const std::string drawn = drawn_units(block);
  EXPECT_NE(drawn.find("FPGA_0_1"), std::string::npos);
  EXPECT_NE(drawn.find("FPGA_1_1"), std::string::npos);
  EXPECT_NE(drawn.find("see (symbol \\\"FPGA_2_1\\\" here"), std::string::npos) << "quoted text stays";
  // Looks for the coordinates, not the name, because the quoted property still holds FPGA_2_1.
  EXPECT_EQ(drawn.find("(start -90 90)"), std::string::npos);
  EXPECT_EQ(drawn.find("FPGA_1_2"), std::string::npos);
  EXPECT_NE(drawn.find("MY_PART_A"), std::string::npos) << "a name of another form belongs to every unit";
  const auto box = crop_box(symbol_points(drawn));
  ASSERT_TRUE(box.has_value());
  // x runs from -5 - 2.54 = -7.54 to 2, the right edge of MY_PART_A; that is 9.54, and 4 mm on
  // both sides makes 17.54.
  EXPECT_DOUBLE_EQ(box->width, 7.54 + 2 + 8);  // the pin's far end to the small rectangle
  // A single-unit symbol comes back as it was.
  EXPECT_EQ(drawn_units(rectangle_block(5, 5)), rectangle_block(5, 5));
}

// The frame of a w x h sheet stands 10 and 12 mm in from each edge; the crop
// (4 mm around the symbol) must stay inside it.
void expect_clear_of_frame(const SheetLayout& layout, double w, double h, double half_w, double half_h) {
  const auto box = crop_box_at({{-half_w, half_h}, {half_w, -half_h}}, layout.at);
  ASSERT_TRUE(box.has_value());
  // The larger frame distance, 12 mm, is applied to all four sides.
  EXPECT_GT(box->left, 12.0) << layout.paper;
  EXPECT_GT(box->top, 12.0) << layout.paper;
  EXPECT_LT(box->left + box->width, w - 12.0) << layout.paper;
  EXPECT_LT(box->top + box->height, h - 12.0) << layout.paper;
}

TEST(SheetLayout, A4AtTheUsualPlaceUnlessTheFrameWouldCrossTheSymbol) {
  EXPECT_EQ(sheet_layout(rectangle_block(10, 20)), SheetLayout{});
  EXPECT_EQ(sheet_layout(""), SheetLayout{});

  struct Case {
    double half_w, half_h;
    std::string paper;
    double w, h;
  };
  // The 10 x 95 case needs 190 + 8 = 198 mm of height, more than the 210 - 24 = 186 that A4
  // leaves. The 150 case needs 308, more than A3's 273 but within A2's 396.
  const Case cases[] = {
      {10, 95, "(paper \"A3\")", 420.0, 297.0},  // a tall pin column
      {150, 150, "(paper \"A2\")", 594.0, 420.0},
      {800, 100, "", 0, 0},  // wider than A0: a user size
  };
  for (const auto& c : cases) {
    const SheetLayout layout = sheet_layout(rectangle_block(c.half_w, c.half_h));
    if (c.paper.empty()) {
      ASSERT_EQ(layout.paper.rfind("(paper \"User\" ", 0), 0u) << layout.paper;
      double w = 0, h = 0;
      ASSERT_EQ(std::sscanf(layout.paper.c_str(), "(paper \"User\" %lf %lf)", &w, &h), 2);
      expect_clear_of_frame(layout, w, h, c.half_w, c.half_h);
    } else {
      EXPECT_EQ(layout.paper, c.paper);
      expect_clear_of_frame(layout, c.w, c.h, c.half_w, c.half_h);
    }
  }
  // A visible field far from the body counts; a hidden one does not.
  const std::string far = "(property \"Value\" \"PART\" (at 0 -96 0) (effects (font (size 1.27 1.27))))";
  // With the symbol's origin at sheet y 100, the field sits at 196 and its margin reaches 200,
  // past the A4 limit of 210 - 12 = 198.
  EXPECT_NE(sheet_layout(rectangle_block(10, 20, far)), SheetLayout{});
  const std::string hidden = "(property \"Value\" \"PART\" (at 0 -96 0) (effects (font (size 1.27 1.27)) hide))";
  EXPECT_EQ(sheet_layout(rectangle_block(10, 20, hidden)), SheetLayout{});
}

TEST(PlottedTextPoints, FieldAndPinTextCountsSheetTextOnlyOverTheSymbol) {
  const std::string svg =
      "<g style=\"fill:none; stroke:#006464; stroke-width:0.1524;\">\n"
      "<g class=\"stroked-text\"><desc>U?</desc>\n<path d=\"M120.0000 80.0000\nL122.0000 78.0000\n\" />\n</g>\n"
      "<g style=\"fill:none; stroke:#840000; stroke-width:0.1500;\">\n"
      "<g class=\"stroked-text\"><desc>1</desc>\n<path d=\"M35.0000 11.0000\nL36.0000 11.0000\n\" />\n</g>\n"
      "<g class=\"stroked-text\"><desc>+</desc>\n<path d=\"M99.0000 101.0000\nL101.0000 101.0000\n\" />\n</g>\n";
  const std::vector<Point> near = {{-5, 5}, {5, -5}};
  const auto points = plotted_text_points(svg, Point{100, 100}, near);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_DOUBLE_EQ(points[0].x, 20);  // sheet (120, 80) is symbol (20, 20)
  EXPECT_DOUBLE_EQ(points[0].y, 20);
  EXPECT_DOUBLE_EQ(points[1].y, 22);
  // Sheet (99, 101) is symbol (-1, -1), inside the ±5 body. The zone mark at (35, 11) would be
  // (-65, 89), far outside it.
  EXPECT_DOUBLE_EQ(points[2].x, -1);  // the graphic text over the body; the zone mark stays out
  EXPECT_DOUBLE_EQ(points[3].y, -1);

  // The crop grows to take the field in.
  std::vector<Point> all = near;
  all.insert(all.end(), points.begin(), points.end());
  const auto box = crop_box_at(all, Point{100, 100});
  ASSERT_TRUE(box.has_value());
  // The field's far corner is symbol (22, 22), so the right edge is 100 + 22 + 4 = 126 and the top
  // is 100 - 22 - 4 = 74.
  EXPECT_DOUBLE_EQ(box->left + box->width, 126.0);
  EXPECT_DOUBLE_EQ(box->top, 74.0);
}

TEST(CropBoxAt, MovesWithThePlacementOnly) {
  const std::vector<Point> points = {{-5.08, 7.62}, {5.08, -7.62}};
  const auto usual = crop_box(points);
  const auto same = crop_box_at(points, Point{100, 100});
  ASSERT_TRUE(usual && same);
  // Exact equality holds crop_box to being crop_box_at with the origin at (100, 100).
  EXPECT_EQ(usual->left, same->left);
  EXPECT_EQ(usual->top, same->top);
  const auto moved = crop_box_at(points, Point{150, 120});
  ASSERT_TRUE(moved.has_value());
  EXPECT_NEAR(moved->left, usual->left + 50, 1e-9);
  EXPECT_NEAR(moved->top, usual->top + 20, 1e-9);
  EXPECT_EQ(moved->width, usual->width);
  EXPECT_FALSE(crop_box_at({}, Point{1, 1}).has_value());
}

}  // namespace

/*
 * Checks how the extent of an SVG drawing is measured and how a document's frame is shrunk to it.
 * The drawing_extent cases wrap a fragment in a fixed root and compare the resulting box, while
 * the fit_view_box cases pass a box in directly and so do not depend on the measuring. The last
 * tests go through theme_footprint_svg as a whole. Input that cannot be measured or framed must
 * give no box, or leave the document's frame as it was.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "theme/extent.hpp"
#include "theme/theme.hpp"

namespace {

using vellix::theme::drawing_extent;
using vellix::theme::fit_view_box;
using vellix::theme::Framing;
using vellix::theme::theme_footprint_svg;
using vellix::theme::ViewBox;

// The root has one user unit per millimetre (40 x 10 for both), so expected boxes can be read as
// either.
std::string doc(std::string_view body) {
  return std::string(R"x(<svg width="40.0000mm" height="10.0000mm" viewBox="0.0000 0.0000 40.0000 10.0000">)x") +
         std::string(body) + "</svg>";
}

// ASSERT_TRUE returns from this helper only, so an absent box is never dereferenced and the
// caller's loop still goes on to its next case. The tolerance absorbs rounding from strokes and
// rotations.
void expect_box(const std::optional<ViewBox>& box, ViewBox want, const std::string& name) {
  ASSERT_TRUE(box.has_value()) << name;
  EXPECT_NEAR(box->x, want.x, 1e-6) << name;
  EXPECT_NEAR(box->y, want.y, 1e-6) << name;
  EXPECT_NEAR(box->w, want.w, 1e-6) << name;
  EXPECT_NEAR(box->h, want.h, 1e-6) << name;
}

TEST(DrawingExtent, MeasuresEachShapeWithItsStroke) {
  struct Case {
    std::string name, body;
    ViewBox want;
  };
  // A stroke adds half its width on each side: the line from (1,1) to (5,1) with width 0.2 spans
  // 0.9 to 5.1 and 0.9 to 1.1, giving {0.9, 0.9, 4.2, 0.2}. Relative commands add up: the path
  // visits (2,2), (5,2), (5,6) and (4,7). Transforms apply innermost first, so under translate(10
  // 1) scale(2 2) the corner (1,1) doubles to (2,2) and then moves to (12,3). The matrix case
  // swaps x and y and adds 20 to x, taking (1,3) to (23,1).
  const Case cases[] = {
      {"filled path without stroke", R"x(<g style="fill:#C83434; stroke:none;"><path d="M 1,2 3,2 3,4 Z" /></g>)x",
       {1, 2, 2, 2}},
      {"stroke width from the group style",
       R"x(<g style="fill:none; stroke:#F2EDA1; stroke-width:0.2000;"><path d="M1 1
L5 1
" /></g>)x",
       {0.9, 0.9, 4.2, 0.2}},
      {"relative path commands and H/V", R"x(<path d="m 2 2 h 3 v 4 l -1 1 z" />)x", {2, 2, 3, 5}},
      {"circle with stroke attribute", R"x(<circle cx="5" cy="5" r="1" stroke="#000" stroke-width="1"/>)x",
       {3.5, 3.5, 3, 3}},
      {"rect, line and polygon", R"x(<rect x="1" y="1" width="2" height="1"/><line x1="0" y1="3" x2="4" y2="3"/><polygon points="6,0 7,1 6,2"/>)x",
       {0, 0, 7, 3}},
      // A half circle from (0,0) to (4,0) bulging up reaches y = -2, which its end points never show.
      {"arc reaches beyond its end points", R"x(<path d="M0 0 A2 2 0.0 0 1 4 0" />)x", {0, -2, 4, 2}},
      {"translate and scale on the group", R"x(<g transform="translate(10 1) scale(2 2)"><rect x="1" y="1" width="1" height="1"/></g>)x",
       {12, 3, 2, 2}},
      // KiCad turns a text's group about the text's anchor.
      {"rotation about a point, nested in a translation",
       R"x(<g transform="translate(0 0) scale(1 1)"><g transform="rotate(-90 5 5)"><path d="M5 5 L9 5" /></g></g>)x",
       {5, 1, 0, 4}},
      {"a turned rect counts with its corners", R"x(<g transform="rotate(45)"><rect x="0" y="0" width="1" height="1"/></g>)x",
       {-0.70710678118654757, 0, 1.4142135623730951, 1.4142135623730951}},
      {"skew and matrix", R"x(<g transform="skewX(45)"><path d="M0 0 L0 2" /></g><g transform="matrix(0 1 1 0 20 0)"><path d="M0 0 L1 3" /></g>)x",
       {0, 0, 23, 2}},
      {"definitions and comments draw nothing",
       R"x(<defs><rect x="-100" y="-100" width="1" height="1"/></defs><!-- <rect x="99"/> --><rect x="1" y="1" width="1" height="1"/>)x",
       {1, 1, 1, 1}},
  };
  for (const auto& c : cases) expect_box(drawing_extent(doc(c.body)), c.want, c.name);
}

TEST(DrawingExtent, NothingWhereTheExtentCannotBeKnown) {
  // Most of these also hold a plain rect or nest one under a bad transform: one part that cannot
  // be measured voids the whole box, because a frame cut from the rest could clip it. The nested
  // scales multiply to 1e600, beyond the range of a double.
  const std::string bodies[] = {
      "",                                                             // nothing drawn
      R"x(<rect x="1" y="1" width="1" height="1"/><text x="30">Value</text>)x",  // text
      R"x(<rect x="1" y="1" width="1" height="1"/><use href="#a"/>)x",
      R"x(<g transform="rotate(45 1)"><rect x="1" y="1" width="1" height="1"/></g>)x",  // two numbers
      R"x(<g transform="spin(45)"><rect x="1" y="1" width="1" height="1"/></g>)x",
      R"x(<g transform="scale(1e300)"><g transform="scale(1e300)"><rect width="1" height="1"/></g></g>)x",
      R"x(<path d="M 1 1 L 2" />)x",                                  // a coordinate missing
      R"x(<circle cx="1" cy="1" r="1.2.3"/>)x",
  };
  for (const auto& body : bodies) EXPECT_FALSE(drawing_extent(doc(body)).has_value()) << body;
}

TEST(FitViewBox, ShrinksToTheDrawingWithItsMargin) {
  // A 2 x 2 part on a 40 x 10 strip: margin 0.5 mm (5 % of 2 is less).
  const std::string fitted = fit_view_box(doc(""), ViewBox{1, 2, 2, 2});
  // 5 % of 2 is 0.1, so the 0.5 minimum applies: x is 1 - 0.5, y is 2 - 0.5, and each side is 2 +
  // 2 * 0.5 = 3. Width and height change with the view box, which keeps the drawing at its real
  // size.
  EXPECT_EQ(fitted, R"x(<svg width="3.0000mm" height="3.0000mm" viewBox="0.5000 1.5000 3.0000 3.0000"></svg>)x");
  // A larger drawing takes 5 % of its larger side; the box never leaves the old one.
  const std::string wide = fit_view_box(doc(""), ViewBox{0, 1, 30, 4});
  // The margin is 1.5. The left edge would be -1.5 and the top -0.5, so both stop at 0, while the
  // right edge reaches 30 + 1.5 and the bottom 5 + 1.5.
  EXPECT_EQ(wide, R"x(<svg width="31.5000mm" height="6.5000mm" viewBox="0.0000 0.0000 31.5000 6.5000"></svg>)x");
}

TEST(FitViewBox, HugeNumbersAreWrittenWhole) {
  // Numbers of 69 digits before the point: more than a small buffer holds.
  const std::string huge =
      R"x(<svg width="1e70mm" height="1e70mm" viewBox="0 0 1e70 1e70"></svg>)x";
  const std::string fitted = fit_view_box(huge, ViewBox{0, 0, 1e68, 1e68});
  // The margin is 5 % of 1e68 and is cut off at the left and top, which leaves 1.05e68. A double
  // holds about 17 significant digits, so the full decimal form does not end in plain zeros.
  const std::string digits = "105000000000000000432227972251715664691877623245810507116572431089664.0000";
  EXPECT_EQ(fitted, "<svg width=\"" + digits + "mm\" height=\"" + digits +
                        "mm\" viewBox=\"0.0000 0.0000 " + digits + " " + digits + "\"></svg>");
}

TEST(FitViewBox, KeepsTheDocumentWhereTheDrawingFillsItOrTheRootIsUnreadable) {
  const std::string full = doc("<rect/>");
  EXPECT_EQ(fit_view_box(full, ViewBox{0, 0, 40, 10}), full);
  // The drawing stops 0.00001 short of both sides, but its margin of about 2 reaches past every
  // edge and is cut back to the old frame, so nothing changes.
  EXPECT_EQ(fit_view_box(full, ViewBox{0.00001, 0, 39.99998, 10}), full);
  // A root needs four view box numbers and plain millimetre sizes to be refitted. Here the numbers
  // are too few, the sizes are percentages or absent, or the tag never closes.
  const std::string unreadable[] = {
      R"x(<svg width="40mm" height="10mm" viewBox="0,0,40">)x",
      R"x(<svg width="100%" height="100%" viewBox="0 0 40 10">)x",
      R"x(<svg viewBox="0 0 40 10">)x",
      "<svg",
  };
  for (const auto& svg : unreadable) EXPECT_EQ(fit_view_box(svg, ViewBox{1, 1, 1, 1}), svg) << svg;
}

TEST(ThemeFootprintFraming, FitsAfterTheTextIsGoneAndOnlyWhenAsked) {
  // The value text runs from x = 4 to 43 and is what makes the page wide. With it and the white
  // background gone, only the copper square from (1,1.5) to (3,3.5) is left, and the 0.5 margin
  // turns that into a 3 x 3 box at (0.5,1).
  const std::string plot = R"x(<?xml version="1.0" standalone="no"?>
<svg width="43.9000mm" height="5.1000mm" viewBox="0.0000 0.0000 43.9000 5.1000">
<rect x="0" y="0" width="43.9" height="5.1" fill="#FFFFFF"/>
<g style="fill:#C83434; stroke:none;">
<path d="M 1,1.5 3,1.5 3,3.5 1,3.5 Z" />
</g>
<g style="fill:none; stroke:#F2EDA1; stroke-width:0.1500;">
<text x="20" y="4" opacity="0">LP5912-0.9DRV</text>
<g class="stroked-text"><desc>LP5912-0.9DRV</desc>
<path d="M4 4
L43 4
" />
</g>
</g>
</svg>
)x";
  const std::string fitted = theme_footprint_svg(plot, Framing::fit_drawing);
  EXPECT_NE(fitted.find(R"x(<svg width="3.0000mm" height="3.0000mm" viewBox="0.5000 1.0000 3.0000 3.0000">)x"),
            std::string::npos)
      << fitted;
  // The canvas rectangle must cover the fitted box, not the old page, so the fit has to come
  // before the canvas is drawn.
  EXPECT_NE(fitted.find(R"x(<rect x="0.5" y="1" width="3" height="3" fill="#0d1117"/>)x"), std::string::npos);
  // Kept framing, as for a hand-made SVG: the themed text is today's, byte for byte.
  EXPECT_EQ(theme_footprint_svg(plot, Framing::keep), theme_footprint_svg(plot));
  EXPECT_NE(theme_footprint_svg(plot).find(R"x(viewBox="0.0000 0.0000 43.9000 5.1000")x"), std::string::npos);
}

TEST(ThemeFootprintFraming, HostileDocumentsFrameAsTheyWouldBeKept) {
  // None of these yields a usable extent: tags left open, a transform without its closing bracket,
  // an arc whose end point overflows a double, and bare NUL bytes.
  const std::string cases[] = {
      "<svg " + std::string(5000, 'a'),
      R"x(<svg width="1mm" height="1mm" viewBox="0 0 1 1"><path d=")x" + std::string(3000, '9'),
      R"x(<svg width="1mm" height="1mm" viewBox="0 0 1 1"><g transform="rotate(1"><rect/></g></svg>)x",
      R"x(<svg width="9mm" height="9mm" viewBox="0 0 9 9"><path d="M 1 1 A 0 0 0 1 1 1e400 2"/></svg>)x",
      std::string(4096, '\0'),
  };
  for (const std::string& svg : cases) {
    // Asking for a fit must then give the same bytes as the default framing. The message is cut to
    // 80 bytes because the inputs run to thousands.
    EXPECT_EQ(theme_footprint_svg(svg, Framing::fit_drawing), theme_footprint_svg(svg)) << svg.substr(0, 80);
  }
}

}  // namespace

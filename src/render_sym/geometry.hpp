#pragma once
// Crops the plotted A4 sheet of the wrapper schematic to the one symbol on it.
// Pure functions on text and numbers; none of them fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellix::render_sym {

// Symbol coordinates in millimetres, y pointing up, as in the library file.
struct Point {
  double x;
  double y;
};

// Sheet millimetres, y pointing down.
struct CropBox {
  double left, top, width, height;
};

// Polyline/curve points, rectangle and arc start/end corners, then each pin's
// anchor and both possible ends. Circles, arc mid points and text positions
// are not collected; a match holding a malformed number adds nothing.
std::vector<Point> symbol_points(std::string_view block);

// The points' extent on the sheet (symbol placed at 100, 100) grown by 4 mm on
// every side; nothing for no points.
std::optional<CropBox> crop_box(const std::vector<Point>& points);

// Rewrites the first `width="..mm" height="..mm" viewBox=".."` run to show
// just `box`; an SVG without that run comes back unchanged.
std::string crop_svg_size(std::string_view svg, const CropBox& box);

}  // namespace vellix::render_sym

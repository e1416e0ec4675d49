#pragma once
// What the symbol crop needs beyond the symbol's own geometry: the part of a
// multi-unit symbol the wrapper actually draws, a sheet large enough that
// its frame never crosses the symbol, and the text the plot drew around it.
// Pure functions on text and numbers; none of them fails.

#include <string>
#include <string_view>
#include <vector>

#include "render_sym/geometry.hpp"

namespace vellix::render_sym {

// The block without the unit sub-symbols the wrapper does not draw: it
// places unit 1 in body style 1, so only units 0 and 1 and styles 0 and 1
// (and whatever lies outside any unit) are plotted.
std::string drawn_units(std::string_view block);

// The wrapper's paper and where the symbol stands on it.
struct SheetLayout {
  std::string paper = "(paper \"A4\")";
  Point at{100, 100};  // sheet millimetres, y down

  bool operator==(const SheetLayout& other) const {
    return paper == other.paper && at.x == other.at.x && at.y == other.at.y;
  }
};

// A4 with the symbol at (100, 100) whenever the symbol, with room for its
// texts, stays clear of that sheet's frame and title block; otherwise the
// smallest ISO A sheet (landscape) that keeps it clear, or a user-sized one.
SheetLayout sheet_layout(std::string_view drawn_block);

// Points of the stroked text the plot drew for the symbol, in the symbol's
// coordinates (y up) for a symbol standing at `at`. Text in the plot's sheet
// colour (drawing-sheet texts, but also a symbol's own graphic texts) counts
// only where it overlaps the box around `near`.
std::vector<Point> plotted_text_points(std::string_view svg, Point at, const std::vector<Point>& near);

// crop_box for a symbol standing at `at` instead of (100, 100).
std::optional<CropBox> crop_box_at(const std::vector<Point>& points, Point at);

}  // namespace vellix::render_sym

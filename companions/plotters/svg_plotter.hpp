#pragma once
// Writes drawings the way KiCad's SVG plotter lays them out: a flat run of <g style=...>
// groups, a new group whenever the pen changes, text as an invisible <text> plus stroked
// glyphs. Coordinates are millimetres on a y-down sheet.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry.hpp"
#include "stroke_font.hpp"

namespace plotters {

struct Pen {
  std::string stroke = "#000000";
  double width = 0.1524;
  std::optional<std::string> fill;  // nothing: outlines only
  double opacity = 1.0;             // applies to stroke and fill

  bool operator==(const Pen&) const = default;
};

// Fixed-point with four decimals, never "-0.0000".
std::string fmt4(double v);
// Escapes text for XML content and attribute values.
std::string xml_escape(std::string_view text);

class SvgPlotter {
 public:
  // `origin` is subtracted from every coordinate written, so that a drawing whose extent
  // starts at `origin` lands at the view box's corner.
  explicit SvgPlotter(Vec2 origin = {}, const StrokeFont& font = StrokeFont::standard());

  void set_pen(const Pen& pen);
  const Pen& pen() const { return pen_; }

  void polyline(const std::vector<Vec2>& pts);  // open, stroked
  void polygon(const std::vector<Vec2>& pts);   // closed, filled when the pen fills
  void circle(Vec2 centre, double radius);
  void rect(Vec2 a, Vec2 b);
  void arc(Vec2 start, Vec2 mid, Vec2 end);
  void bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3);
  // Plots `text` in `colour`; a zero thickness means KiCad's normal weight (size / 8).
  void text(std::string_view text, Vec2 position, const TextStyle& style, const std::string& colour,
            double opacity = 1.0);

  // Everything drawn so far, pen widths included, in unshifted coordinates.
  const BBox& extent() const { return extent_; }

  // The whole document: preamble, root element sized `size` mm, title, description, body.
  std::string document(std::string_view file_name, std::string_view generator, Vec2 size) const;

 private:
  void add_extent(const std::vector<Vec2>& pts);
  std::string xy(Vec2 p, char sep) const;

  Vec2 origin_;
  const StrokeFont& font_;
  Pen pen_;
  bool pen_set_ = false;
  std::string body_;
  BBox extent_;
};

}  // namespace plotters

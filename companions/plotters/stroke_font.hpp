#pragma once
// KiCad draws all plotted text with a single-stroke font. The stand-ins use the Hershey
// Roman Simplex font from Debian's hershey-fonts-data, which is closest to it.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "geometry.hpp"

namespace plotters {

enum class HJustify { left, center, right };
enum class VJustify { top, center, bottom };

struct TextStyle {
  double size_x = 1.27;  // glyph width, mm
  double size_y = 1.27;  // cap height, mm
  double thickness = 0.0;
  double angle_deg = 0.0;  // counter-clockwise on the sheet
  HJustify h = HJustify::center;
  VJustify v = VJustify::center;
  bool italic = false;
};

struct TextLayout {
  std::string shown;                        // the text without ~{} _{} ^{} markup
  std::vector<std::vector<Vec2>> strokes;   // pen strokes in sheet coordinates
  double width = 0.0;                       // advance width, mm
  Vec2 baseline_anchor;                     // where a <text> element with the same anchor goes
  BBox extent;                              // of the strokes, pen width excluded
};

class StrokeFont {
 public:
  // The font read from `path`; a missing or unreadable file gives a font without glyphs,
  // so text still takes space but draws nothing.
  explicit StrokeFont(const std::string& path);
  // The process-wide font from the installed Hershey file.
  static const StrokeFont& standard();

  bool loaded() const { return loaded_; }
  const std::string& path() const { return path_; }
  TextLayout layout(std::string_view text, Vec2 position, const TextStyle& style) const;

 private:
  struct Glyph {
    int left = -8;
    int right = 8;
    std::vector<std::vector<Vec2>> strokes;  // Hershey units, baseline at y = 9
  };
  std::array<Glyph, 96> glyphs_{};
  std::string path_;
  bool loaded_ = false;
};

}  // namespace plotters

namespace plotters {

// KiCad keeps plotted text readable: an angle that would put it upside down is turned by
// 180 degrees and the justification swapped, which leaves the text where it was.
TextStyle upright(TextStyle style);

// Reads KiCad's (effects (font (size H W) (thickness T) italic) (justify ...)) into `style`,
// keeping `style`'s values for whatever is not given.
struct Node;
TextStyle read_effects(const Node* effects, TextStyle style);

}  // namespace plotters

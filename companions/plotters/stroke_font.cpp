/*
 * Turns text into pen strokes using glyphs read from a Hershey font file, and derives text styles
 * from parsed schematic nodes. The constructor fills the glyph table once; layout then strips the
 * markup, places glyphs along a local baseline, and finally justifies and rotates the line into
 * sheet coordinates. The decoder and the table are tied together: each decoded code must be a
 * valid index once 32 is subtracted.
 */
#include "stroke_font.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>

#ifndef PLOTTERS_HERSHEY_FONT
// Only the default: a build may define another path, and the environment variable of the same name
// overrides both at run time.
#define PLOTTERS_HERSHEY_FONT "/usr/share/hershey-fonts/rowmans.jhf"
#endif

namespace plotters {
namespace {

constexpr double kUnitsPerSize = 21.0;  // cap height of the Roman Simplex capitals
// Subtracted from every font y to put the baseline at 0. A point at y = -12 becomes -21 units,
// which scales to exactly one size_y above the baseline.
constexpr int kBaseline = 9;
constexpr double kSpaceAdvance = 0.6;   // of the glyph width
constexpr double kOverbarHeight = 1.2;  // of the cap height, above the baseline

// The code stays within 32 to 126, which keeps the glyph index in layout between 0 and 94.
struct ShownChar {
  unsigned code;  // ASCII, or '?' for anything the font lacks
  bool overbar;
};

// Decodes UTF-8 and KiCad's ~{overbar}, _{sub} and ^{super} markup. Sub- and superscripts
// are drawn at full size on the baseline: good enough for a thumbnail.
std::vector<ShownChar> decode(std::string_view text, std::string& shown) {
  std::vector<ShownChar> out;
  // Works as a stack, so nested markup restores the outer state. In ~{A_{B}C} the inner brace pops
  // its own entry and C keeps its bar; the last brace ends it.
  std::vector<bool> open_overbar;  // one entry per open brace
  bool overbar = false;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c == '~' || c == '_' || c == '^') && i + 1 < text.size() && text[i + 1] == '{') {
      open_overbar.push_back(c == '~');
      if (c == '~') overbar = true;
      i += 2;
      continue;
    }
    // A closing brace with no markup open falls through and is drawn as ordinary text.
    if (c == '}' && !open_overbar.empty()) {
      open_overbar.pop_back();
      overbar = false;
      for (bool o : open_overbar) overbar = overbar || o;
      ++i;
      continue;
    }
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // Stops a sequence cut off at the end of the text from reading past it. A multi-byte character
    // becomes a single '?' glyph, while `shown` keeps its original bytes.
    len = std::min(len, text.size() - i);
    shown.append(text.substr(i, len));
    const unsigned code = (len == 1 && c >= 32 && c < 127) ? c : (c == '\t' ? ' ' : '?');
    out.push_back({code, overbar});
    i += len;
  }
  return out;
}

}  // namespace

// Each usable line fills the next table slot, starting with the space character, so the order of
// lines in the file decides which character a glyph stands for.
StrokeFont::StrokeFont(const std::string& path) : path_(path) {
  std::ifstream in(path);
  if (!in) return;
  std::string line;
  std::size_t index = 0;
  while (index < glyphs_.size() && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 10) continue;
    Glyph g;
    // Bounds and coordinates are letters offset from 'R': 'R' is 0, 'M' is -5 and 'W' is 5.
    g.left = line[8] - 'R';
    g.right = line[9] - 'R';
    std::vector<Vec2> stroke;
    for (std::size_t i = 10; i + 1 < line.size(); i += 2) {
      // A space followed by 'R' is the pen-up mark, not a point, so it ends the current stroke.
      // Strokes of a single point are dropped.
      if (line[i] == ' ' && line[i + 1] == 'R') {
        if (stroke.size() > 1) g.strokes.push_back(std::move(stroke));
        stroke.clear();
        continue;
      }
      stroke.push_back({static_cast<double>(line[i] - 'R'), static_cast<double>(line[i + 1] - 'R')});
    }
    if (stroke.size() > 1) g.strokes.push_back(std::move(stroke));
    glyphs_[index++] = std::move(g);
  }
  // True only when all 96 slots were filled. Slots left over keep the default glyph, which is 16
  // units wide and has no strokes.
  loaded_ = index == glyphs_.size();
}

const StrokeFont& StrokeFont::standard() {
  // Built on the first call, so later changes to the environment variable have no effect. An empty
  // variable counts as unset.
  static const StrokeFont font([] {
    const char* env = std::getenv("PLOTTERS_HERSHEY_FONT");
    return std::string(env != nullptr && *env != '\0' ? env : PLOTTERS_HERSHEY_FONT);
  }());
  return font;
}

TextLayout StrokeFont::layout(std::string_view text, Vec2 position, const TextStyle& style) const {
  TextLayout out;
  const auto chars = decode(text, out.shown);
  const double sx = style.size_x / kUnitsPerSize;
  const double sy = style.size_y / kUnitsPerSize;

  // Lay the glyphs out on a local baseline first (x along the text, y down, origin at the
  // start of the baseline), then justify and turn the whole line about `position`.
  std::vector<std::vector<Vec2>> local;
  double cursor = 0.0;
  double bar_start = 0.0;
  bool in_bar = false;
  auto close_bar = [&](double end) {
    const double y = -style.size_y * kOverbarHeight;
    local.push_back({{bar_start, y}, {end, y}});
    in_bar = false;
  };
  for (const auto& ch : chars) {
    // Runs before the space check so that a bar also spans spaces. Neighbouring barred groups, as
    // in ~{A}~{B}, share one continuous bar.
    if (ch.overbar && !in_bar) {
      bar_start = cursor;
      in_bar = true;
    } else if (!ch.overbar && in_bar) {
      close_bar(cursor);
    }
    if (ch.code == ' ') {
      cursor += style.size_x * kSpaceAdvance;
      continue;
    }
    const Glyph& g = glyphs_[ch.code - 32];
    for (const auto& stroke : g.strokes) {
      std::vector<Vec2> pts;
      for (const auto& p : stroke) {
        // Puts the glyph's left bound, not its origin, at the cursor.
        double x = cursor + (p.x - g.left) * sx;
        const double y = (p.y - kBaseline) * sy;
        // y is negative above the baseline, so subtracting leans the tops to the right: at a cap
        // height of 1.27 the top moves by 0.254.
        if (style.italic) x -= y * 0.2;
        pts.push_back({x, y});
      }
      local.push_back(std::move(pts));
    }
    cursor += (g.right - g.left) * sx;
  }
  if (in_bar) close_bar(cursor);
  out.width = cursor;

  // Bottom justification leaves the baseline on `position`; top moves it down a full cap height
  // and centre half of one. The shift comes before the rotation, so it follows the direction of
  // the text.
  double dx = 0.0, dy = 0.0;
  if (style.h == HJustify::center) dx = -cursor / 2.0;
  if (style.h == HJustify::right) dx = -cursor;
  if (style.v == VJustify::center) dy = style.size_y / 2.0;
  if (style.v == VJustify::top) dy = style.size_y;

  for (auto& stroke : local) {
    std::vector<Vec2> pts;
    for (const auto& p : stroke) {
      const Vec2 q = position + rotate_screen({p.x + dx, p.y + dy}, style.angle_deg);
      out.extent.add(q);
      pts.push_back(q);
    }
    out.strokes.push_back(std::move(pts));
  }
  // Leaves out dx because the SVG text element applies horizontal justification itself through
  // text-anchor.
  out.baseline_anchor = position + rotate_screen({0.0, dy}, style.angle_deg);
  return out;
}

}  // namespace plotters

#include "sexpr.hpp"

namespace plotters {

// The result lies above -90 and up to 90 degrees: 180 becomes 0, 270 becomes 90 and 300 becomes
// -60. Only the middle case turns the text over, so only it swaps justification; centred values
// need no swap.
TextStyle upright(TextStyle style) {
  double a = std::fmod(style.angle_deg, 360.0);
  if (a < 0.0) a += 360.0;
  if (a > 90.0 && a <= 270.0) {
    a -= 180.0;
    if (style.h == HJustify::left) style.h = HJustify::right;
    else if (style.h == HJustify::right) style.h = HJustify::left;
    if (style.v == VJustify::top) style.v = VJustify::bottom;
    else if (style.v == VJustify::bottom) style.v = VJustify::top;
  }
  if (a > 270.0) a -= 360.0;
  style.angle_deg = a;
  return style;
}

TextStyle read_effects(const Node* effects, TextStyle style) {
  if (effects == nullptr) return style;
  if (const Node* font = effects->child("font")) {
    if (const Node* size = font->child("size")) {
      // The file gives height before width, so item 1 goes to size_y and item 2 to size_x.
      style.size_y = size->num(1, style.size_y);
      style.size_x = size->num(2, style.size_x);
    }
    if (const Node* thickness = font->child("thickness")) style.thickness = thickness->num(1, style.thickness);
    // Unlike the sizes, italic is overwritten whenever a font list is present, so a font without
    // the flag clears an inherited italic.
    style.italic = font->has_flag("italic");
  }
  if (const Node* justify = effects->child("justify")) {
    // Words other than these four are ignored, and an axis that is not mentioned keeps its
    // incoming justification.
    for (std::size_t i = 1; i < justify->items.size(); ++i) {
      const std::string j = justify->text(i);
      if (j == "left") style.h = HJustify::left;
      if (j == "right") style.h = HJustify::right;
      if (j == "top") style.v = VJustify::top;
      if (j == "bottom") style.v = VJustify::bottom;
    }
  }
  return style;
}

}  // namespace plotters

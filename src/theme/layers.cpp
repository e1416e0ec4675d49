/*
 * Removes the shapes painted purely in paste or mask colours from an SVG text, in one pass and
 * without building a tree. A stack holds the paint each open group hands down; a shape's own
 * attributes are laid over the top entry to decide whether it goes. Kept text is copied in
 * stretches between the dropped shapes, so whatever stays is unchanged to the byte.
 */
#include "theme/layers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "theme/svg_tags.hpp"

namespace vellix::theme {
namespace {

// KiCad's default board colours of F.Paste, B.Paste, F.Mask and B.Mask.
constexpr std::array<std::string_view, 4> kOverlayColours = {"#B4A09A", "#00C2C2", "#D864FF",
                                                             "#02FFEE"};

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts matter since tolower is undefined for negative char values.
bool same_colour(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_overlay(std::string_view paint) {
  return std::any_of(kOverlayColours.begin(), kOverlayColours.end(),
                     [&](std::string_view c) { return same_colour(paint, c); });
}

// What an element paints with; SVG's initial fill is black, its stroke none.
struct Paint {
  std::string_view fill = "#000000";
  std::string_view stroke = "none";

  Paint inherit(std::string_view tag) const {
    Paint p = *this;
    if (const auto f = svg::property(tag, "fill")) p.fill = *f;
    if (const auto s = svg::property(tag, "stroke")) p.stroke = *s;
    return p;
  }
  // Only overlay paint, and some of it.
  bool overlay_only() const {
    // A shape with neither fill nor stroke is kept, as it carries no overlay colour. One other
    // visible colour is enough to keep a shape too: overlay fill with a black stroke stays.
    const bool fill_none = fill == "none", stroke_none = stroke == "none";
    if (fill_none && stroke_none) return false;
    return (fill_none || is_overlay(fill)) && (stroke_none || is_overlay(stroke));
  }
};

bool is_shape(std::string_view name) {
  static constexpr std::array<std::string_view, 7> shapes = {
      "path", "circle", "ellipse", "rect", "line", "polyline", "polygon"};
  return std::find(shapes.begin(), shapes.end(), name) != shapes.end();
}

}  // namespace

std::string drop_paste_and_mask(std::string_view text) {
  std::string out;
  std::vector<Paint> groups{Paint{}};
  std::size_t copied = 0;  // text before this is in `out` or dropped
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    // Markup inside comments and CDATA is not looked at, so it can neither be dropped nor upset
    // the group stack. An unfinished one ends the scan, and the rest is copied as it stands.
    if (text.compare(lt, 4, "<!--") == 0 || text.compare(lt, 9, "<![CDATA[") == 0) {
      const bool comment = text[lt + 1] == '!' && text[lt + 2] == '-';
      const std::size_t end = text.find(comment ? "-->" : "]]>", lt);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    const std::size_t end = svg::tag_end(text, lt);
    if (end == std::string_view::npos) break;
    pos = end;
    const svg::Tag tag = svg::split_tag(text.substr(lt, end - lt));
    if (tag.name == "g") {
      if (tag.closing) {
        // The bottom entry holds the initial paint and is never popped, so back() stays valid with
        // surplus closing tags.
        if (groups.size() > 1) groups.pop_back();
      } else if (!tag.self_closing) {
        groups.push_back(groups.back().inherit(tag.text));
      }
      continue;
    }
    if (tag.closing || !is_shape(tag.name)) continue;
    if (!groups.back().inherit(tag.text).overlay_only()) continue;
    std::size_t drop_to = end;
    if (!tag.self_closing) {
      // A shape with content goes together with its children, up to the first matching closing
      // tag. If there is none, the shape and all that follows are kept.
      const std::string closing = "</" + std::string(tag.name) + ">";
      const std::size_t close = text.find(closing, end);
      if (close == std::string_view::npos) break;
      drop_to = close + closing.size();
    }
    // The line the shape stood on goes with it when it stood alone there.
    std::size_t from = lt;
    while (from > copied && (text[from - 1] == ' ' || text[from - 1] == '\t')) --from;
    std::size_t to = drop_to;
    while (to < text.size() && (text[to] == ' ' || text[to] == '\t')) ++to;
    // In "\n  <path/>\n" the indent, the shape and the second newline go, leaving no blank line.
    // If anything else shares the line, only the shape itself is cut and the blanks around it
    // stay.
    const bool own_line = (from == 0 || text[from - 1] == '\n') && to < text.size() && text[to] == '\n';
    if (own_line) {
      ++to;
    } else {
      from = lt;
      to = drop_to;
    }
    if (from < copied) from = copied;
    out.append(text.substr(copied, from - copied));
    copied = to;
    // Moves the scan past the dropped text too, so tags inside a removed shape are not visited.
    pos = std::max(pos, to);
  }
  // Any drop moves `copied` past at least one tag, so zero means that nothing was removed.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace vellix::theme

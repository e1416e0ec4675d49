/*
 * Reduces parsed KiCad text to plain pins, pads, outlines and a model placement. Both readers
 * follow the same path: parse the text into a tree, check the head of the first top-level list,
 * then walk its children by node index. A wrong file type is an error, while a single pad or
 * graphic without readable numbers is passed over. Curves and rectangles become line segments in
 * the file's own coordinates, so the extent functions need to handle only end points.
 */
#include "kicad/parts.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellix::kicad {

namespace {

constexpr double kInch = 25.4;
constexpr int kCircleSteps = 32;
// A chain of `extends` longer than this is a loop or a hostile file.
constexpr int kMaxExtends = 16;

constexpr double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The top-level symbol named `name`, or no_node.
std::uint32_t top_symbol(const Tree& t, std::uint32_t lib, std::string_view name) {
  for (const std::uint32_t s : t.find_all(lib, "symbol")) {
    if (t.atom_at(s, 0) == name) return s;
  }
  return no_node;
}

// Every (pin ...) list inside `symbol`, in file order; pins hold no pins, so
// the walk does not enter them.
std::vector<std::uint32_t> pins_within(const Tree& t, std::uint32_t symbol) {
  // An explicit stack replaces recursion, so deep nesting does not use up the call stack.
  // Descending into nested lists is what finds pins held in the inner symbols of each unit.
  std::vector<std::uint32_t> pins;
  std::vector<std::uint32_t> stack;
  auto push_children = [&](std::uint32_t list) {
    std::vector<std::uint32_t> lists;
    for (std::uint32_t c = t.node(list).first_child; c != no_node; c = t.node(c).next_sibling) {
      if (t.node(c).is_list) lists.push_back(c);
    }
    // Pushed in reverse so that the first child is on top and popped first; without this the pins
    // would not come out in file order.
    stack.insert(stack.end(), lists.rbegin(), lists.rend());
  };
  push_children(symbol);
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    if (t.head(n) == "pin") {
      pins.push_back(n);
    } else {
      push_children(n);
    }
  }
  return pins;
}

// Gives nothing unless both coordinates are readable, so callers never see a half-filled point.
std::optional<Point> point_of(const Tree& t, std::uint32_t list, std::string_view name) {
  const std::uint32_t p = t.find(list, name);
  if (p == no_node) return std::nullopt;
  const auto x = t.number_at(p, 0);
  const auto y = t.number_at(p, 1);
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

// Reads the nested form (name (xyz x y z)); one unreadable component voids the triple, and the
// caller keeps its default.
std::optional<std::array<double, 3>> xyz_of(const Tree& t, std::uint32_t list, std::string_view name) {
  const std::uint32_t outer = t.find(list, name);
  if (outer == no_node) return std::nullopt;
  const std::uint32_t xyz = t.find(outer, "xyz");
  if (xyz == no_node) return std::nullopt;
  std::array<double, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = t.number_at(xyz, i);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return v;
}

// An item without a layer gives an empty string, which equals none of the layer names tested by
// the callers.
std::string layer_of(const Tree& t, std::uint32_t item) {
  const std::uint32_t layer = t.find(item, "layer");
  if (layer == no_node) return {};
  return t.atom_at(layer, 0).value_or("");
}

// Closing needs more than two points, since the way back between two would only repeat the one
// segment. Fewer than two points add nothing.
void add_polyline(std::vector<Segment>& out, const std::vector<Point>& pts, bool closed) {
  for (std::size_t i = 1; i < pts.size(); ++i) out.push_back({pts[i - 1], pts[i]});
  if (closed && pts.size() > 2) out.push_back({pts.back(), pts.front()});
}

void add_arc(std::vector<Segment>& out, Point centre, double radius, double from_rad, double sweep_rad) {
  // More than a full turn draws nothing new; a hostile angle must not set the step count.
  if (!std::isfinite(sweep_rad) || !std::isfinite(from_rad)) return;
  sweep_rad = std::clamp(sweep_rad, -2 * std::numbers::pi, 2 * std::numbers::pi);
  std::vector<Point> pts;
  // Steps follow the share of a full turn: a quarter circle gets 8 steps, hence 9 points and 8
  // segments. Very small arcs still get 2, which also keeps the division below from meeting zero.
  const int steps = std::max(2, static_cast<int>(std::ceil(std::abs(sweep_rad) / (2 * std::numbers::pi) * kCircleSteps)));
  for (int k = 0; k <= steps; ++k) {
    const double a = from_rad + sweep_rad * k / steps;
    pts.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
  }
  add_polyline(out, pts, false);
}

// The arc through three points; a straight run when they are in line.
void add_arc_through(std::vector<Segment>& out, Point s, Point m, Point e) {
  // This is four times the signed area of the triangle s, m, e. Near zero the points are in line
  // or coincide, and the circle's centre below would need a division by almost nothing.
  const double d = 2 * (s.x * (m.y - e.y) + m.x * (e.y - s.y) + e.x * (s.y - m.y));
  if (std::abs(d) < 1e-12) {
    add_polyline(out, {s, m, e}, false);
    return;
  }
  const double s2 = s.x * s.x + s.y * s.y, m2 = m.x * m.x + m.y * m.y, e2 = e.x * e.x + e.y * e.y;
  // The centre is the point equally far from all three. For s (1,0), m (0,1), e (-1,0), d is 4 and
  // both numerators are 0, giving centre (0,0) and radius 1.
  const Point c{(s2 * (m.y - e.y) + m2 * (e.y - s.y) + e2 * (s.y - m.y)) / d,
                (s2 * (e.x - m.x) + m2 * (s.x - e.x) + e2 * (m.x - s.x)) / d};
  const double r = std::hypot(s.x - c.x, s.y - c.y);
  const double as = std::atan2(s.y - c.y, s.x - c.x);
  const double am = std::atan2(m.y - c.y, m.x - c.x);
  const double ae = std::atan2(e.y - c.y, e.x - c.x);
  auto ccw = [](double from, double to) {  // angle from `from` to `to`, in [0, 2π)
    // fmod keeps the sign of its first argument, so a negative remainder is lifted by one full
    // turn.
    double a = std::fmod(to - from, 2 * std::numbers::pi);
    return a < 0 ? a + 2 * std::numbers::pi : a;
  };
  // Go the way that passes the mid point.
  const double sweep = ccw(as, am) <= ccw(as, ae) ? ccw(as, ae) : ccw(as, ae) - 2 * std::numbers::pi;
  // For s (1,0), m (0,1), e (-1,0) the mid point lies at π/2, before the end at π, so the sweep is
  // π. With m at (0,-1) it lies at 3π/2, past the end, and the sweep becomes π - 2π = -π.
  add_arc(out, c, r, as, sweep);
}

// The outline of one graphic item, appended; items without readable points add nothing.
void add_graphic(const Tree& t, std::uint32_t item, std::string_view kind, std::vector<Segment>& out) {
  if (kind == "fp_line") {
    const auto s = point_of(t, item, "start");
    const auto e = point_of(t, item, "end");
    if (s && e) out.push_back({*s, *e});
  } else if (kind == "fp_rect") {
    const auto s = point_of(t, item, "start");
    const auto e = point_of(t, item, "end");
    // The corners go round the rectangle, not across it: (0,0) and (4,2) give (0,0), (4,0), (4,2),
    // (0,2), closed into four segments.
    if (s && e) add_polyline(out, {*s, {e->x, s->y}, *e, {s->x, e->y}}, true);
  } else if (kind == "fp_circle") {
    const auto c = point_of(t, item, "center");
    const auto e = point_of(t, item, "end");
    // (end) is a point on the rim, so its distance from the centre is the radius.
    if (c && e) add_arc(out, *c, std::hypot(e->x - c->x, e->y - c->y), 0, 2 * std::numbers::pi);
  } else if (kind == "fp_arc") {
    const auto s = point_of(t, item, "start");
    const auto e = point_of(t, item, "end");
    if (!s || !e) return;
    if (const auto m = point_of(t, item, "mid")) {
      add_arc_through(out, *s, *m, *e);
      return;
    }
    // Before KiCad 6: (start) is the centre, (end) the arc's first point.
    const std::uint32_t angle = t.find(item, "angle");
    const auto sweep = angle == no_node ? std::nullopt : t.number_at(angle, 0);
    if (!sweep) return;
    // File coordinates are used unflipped. Centre (0,0), first point (1,0) and angle 90 end at
    // (0,1), which is clockwise to the eye because y points down.
    add_arc(out, *s, std::hypot(e->x - s->x, e->y - s->y), std::atan2(e->y - s->y, e->x - s->x),
            radians(*sweep));
  } else if (kind == "fp_poly") {
    const std::uint32_t pts = t.find(item, "pts");
    if (pts == no_node) return;
    std::vector<Point> points;
    for (const std::uint32_t xy : t.find_all(pts, "xy")) {
      const auto x = t.number_at(xy, 0);
      const auto y = t.number_at(xy, 1);
      // An unreadable vertex is dropped and its neighbours are joined directly.
      if (x && y) points.push_back({*x, *y});
    }
    add_polyline(out, points, true);
  }
}

// The leading atoms are read by position: number, type, shape. Position and size are required;
// without them the pad is left out of the footprint.
std::optional<Pad> read_pad(const Tree& t, std::uint32_t item) {
  Pad pad;
  const auto args = t.arguments(item);
  if (args.empty() || t.node(args[0]).is_list) return std::nullopt;
  pad.number = t.atom_at(item, 0).value_or("");
  const std::string shape = t.atom_at(item, 2).value_or("");
  pad.round = shape == "circle" || shape == "oval";
  const std::uint32_t at = t.find(item, "at");
  const std::uint32_t size = t.find(item, "size");
  if (at == no_node || size == no_node) return std::nullopt;
  const auto x = t.number_at(at, 0);
  const auto y = t.number_at(at, 1);
  const auto w = t.number_at(size, 0);
  const auto h = t.number_at(size, 1);
  if (!x || !y || !w || !h) return std::nullopt;
  pad.at = {*x, *y};
  // Absolute values keep the half sizes in pad_extent from going negative.
  pad.width = std::abs(*w);
  pad.height = std::abs(*h);
  // The third value of (at) is optional, and its absence means an unturned pad.
  pad.angle_deg = t.number_at(at, 2).value_or(0);
  pad.type = t.atom_at(item, 1).value_or("");
  const std::uint32_t layers = t.find(item, "layers");
  if (layers != no_node) {
    // Runs until atom_at finds no further name. Flags only ever turn on, so the order of the
    // layers does not matter, and a wildcard sets both sides.
    for (std::size_t i = 0;; ++i) {
      const auto name = t.atom_at(layers, i);
      if (!name) break;
      const bool every = *name == "*.Cu" || *name == "F&B.Cu";
      pad.front_copper = pad.front_copper || every || *name == "F.Cu";
      pad.back_copper = pad.back_copper || every || *name == "B.Cu";
    }
  }
  return pad;
}

// Nothing for a hidden model, which lets read_footprint go on to the next one.
std::optional<ModelPlacement> read_model(const Tree& t, std::uint32_t item) {
  if (t.has_flag(item, "hide")) return std::nullopt;
  ModelPlacement m;
  m.path = t.atom_at(item, 0).value_or("");
  if (const auto offset = xyz_of(t, item, "offset")) {
    m.offset_mm = *offset;
  } else if (const auto at = xyz_of(t, item, "at")) {
    // An old (at) of 0.1 inch becomes 2.54 mm. It is read only when no usable (offset) exists, so
    // a file with both is not converted.
    for (std::size_t i = 0; i < 3; ++i) m.offset_mm[i] = (*at)[i] * kInch;
  }
  if (const auto scale = xyz_of(t, item, "scale")) m.scale = *scale;
  if (const auto rotate = xyz_of(t, item, "rotate")) m.rotate_deg = *rotate;
  return m;
}

}  // namespace

tools::Result<SymbolPins> read_symbol_pins(std::string text, const ReadLimits& limits) {
  auto tree = read_sexpr(std::move(text), limits);
  if (!tree) {
    // The message is copied out before the error is moved from on the next line.
    const std::string why = "not a symbol library: " + tree.error().message();
    return tools::with_context(std::move(tree).error(), why);
  }
  const Tree& t = *tree;
  const auto top = t.children(t.root());
  if (top.empty() || t.head(top.front()) != "kicad_symbol_lib") {
    return tools::ErrorChain("not a symbol library: no (kicad_symbol_lib ...)");
  }
  const std::uint32_t lib = top.front();
  std::uint32_t symbol = t.find(lib, "symbol");
  if (symbol == no_node) return tools::ErrorChain("symbol library holds no symbol");

  SymbolPins out;
  // Taken before the walk up the chain, so a derived symbol keeps its own name although its pins
  // come from the last ancestor.
  out.name = t.atom_at(symbol, 0).value_or("");
  const std::uint32_t own = symbol;  // a derived symbol carries its own properties
  for (int hops = 0;; ++hops) {
    const std::uint32_t extends = t.find(symbol, "extends");
    if (extends == no_node) break;
    const auto parent = t.atom_at(extends, 0);
    const std::uint32_t next = parent ? top_symbol(t, lib, *parent) : no_node;
    if (next == no_node) {
      return tools::ErrorChain("symbol " + out.name + " extends " + parent.value_or("?") +
                               ", which the library does not hold");
    }
    // Tested after the parent is found, so 16 steps are followed and a seventeenth is refused. A
    // symbol that extends itself therefore ends here instead of running forever.
    if (hops == kMaxExtends) return tools::ErrorChain("symbol " + out.name + ": extends loops");
    symbol = next;
  }
  for (const std::uint32_t property : t.find_all(own, "property")) {
    const auto key = t.atom_at(property, 0);
    const auto value = t.atom_at(property, 1);
    if (!key || !value) continue;
    // With repeated properties the last footprint wins, while filters from each one are added up.
    if (*key == "Footprint") out.footprint = *value;
    if (*key == "ki_fp_filters") {
      std::size_t start = 0;
      while (start < value->size()) {
        // find returns npos after the last word, and the minimum turns that into the end of the
        // text. "A* B*" gives 0 to 2, then 3 to 5; doubled spaces make empty pieces, which the
        // next line skips.
        const std::size_t end = std::min(value->find(' ', start), value->size());
        if (end > start) out.fp_filters.push_back(value->substr(start, end - start));
        start = end + 1;
      }
    }
  }
  // Here symbol is the end of the extends chain, not the one whose properties were read above.
  for (const std::uint32_t pin : pins_within(t, symbol)) {
    const std::uint32_t number = t.find(pin, "number");
    if (number == no_node) continue;
    auto value = t.atom_at(number, 0);
    if (value && !value->empty()) out.numbers.push_back(std::move(*value));
  }
  return out;
}

tools::Result<Footprint> read_footprint(std::string text, const ReadLimits& limits) {
  auto tree = read_sexpr(std::move(text), limits);
  if (!tree) {
    const std::string why = "not a footprint: " + tree.error().message();
    return tools::with_context(std::move(tree).error(), why);
  }
  const Tree& t = *tree;
  const auto top = t.children(t.root());
  // "module" is the head that footprints had before KiCad 6.
  if (top.empty() || (t.head(top.front()) != "footprint" && t.head(top.front()) != "module")) {
    return tools::ErrorChain("not a footprint: no (footprint ...) or (module ...)");
  }
  const std::uint32_t root = top.front();
  Footprint fp;
  fp.name = t.atom_at(root, 0).value_or("");
  // Makes an explicit (attr ...) decide wherever it stands. Before it, a plated pad may set
  // through_hole, but the attr branch then overwrites that; after it, pads no longer have a say.
  // Unplated "np_thru_hole" pads never count.
  bool attr_seen = false;
  fp.layer = layer_of(t, root);
  for (const std::uint32_t item : t.arguments(root)) {
    if (!t.node(item).is_list) continue;
    const std::string_view kind = t.head(item);
    if (kind == "pad") {
      if (auto pad = read_pad(t, item)) {
        if (!attr_seen && pad->type == "thru_hole") fp.through_hole = true;
        fp.pads.push_back(std::move(*pad));
      }
    } else if (kind == "attr") {
      attr_seen = true;
      fp.through_hole = t.atom_at(item, 0).value_or("") == "through_hole";
    } else if (kind == "model") {
      // Tried again for each model until one is accepted, so the first visible one stays.
      if (!fp.model) fp.model = read_model(t, item);
    } else if (kind.starts_with("fp_")) {
      const std::string layer = layer_of(t, item);
      // Both sides share one list, so a flipped footprint needs no special case. Graphics on other
      // layers are not kept.
      if (layer == "F.CrtYd" || layer == "B.CrtYd") add_graphic(t, item, kind, fp.courtyard);
      if (layer == "F.Fab" || layer == "B.Fab") add_graphic(t, item, kind, fp.fab);
    }
  }
  return fp;
}

std::optional<Rect> extent(const std::vector<Segment>& segments) {
  if (segments.empty()) return std::nullopt;
  // Starts from a real end point, not from zeros, which would pull the origin into the rectangle
  // of a footprint drawn far from it.
  Rect r{segments.front().a.x, segments.front().a.y, segments.front().a.x, segments.front().a.y};
  for (const Segment& s : segments) {
    for (const Point& p : {s.a, s.b}) {
      r.min_x = std::min(r.min_x, p.x);
      r.min_y = std::min(r.min_y, p.y);
      r.max_x = std::max(r.max_x, p.x);
      r.max_y = std::max(r.max_y, p.y);
    }
  }
  return r;
}

std::optional<Rect> pad_extent(const std::vector<Pad>& pads) {
  std::vector<Segment> outlines;
  for (const Pad& p : pads) {
    // Each pad's four corners are turned about its centre. A 2 by 1 pad at 90 degrees has cos 0
    // and sin 1, so corner (-1,-0.5) moves to (-0.5,1) and the extent comes out 1 wide and 2 high.
    const double a = radians(p.angle_deg);
    const double c = std::cos(a), s = std::sin(a);
    const double hw = p.width / 2, hh = p.height / 2;
    std::vector<Point> corners;
    for (const auto& [dx, dy] : {std::pair{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}}) {
      // Counter-clockwise on a y-down board is clockwise in these numbers.
      corners.push_back({p.at.x + dx * c + dy * s, p.at.y - dx * s + dy * c});
    }
    add_polyline(outlines, corners, true);
  }
  // Without pads the outline list is empty, and extent answers with nothing.
  return extent(outlines);
}

}  // namespace vellix::kicad

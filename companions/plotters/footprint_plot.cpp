/*
 * Turns a parsed footprint tree into an SVG drawing, layer by layer. plot_footprint runs plot_all
 * twice with the same arguments: first on a plotter used only for its extent, then on one given
 * that extent's corner as origin. plot_all fixes the layer order, and for a layer a
 * FootprintPlotter walks the root's items and sends the matching pads, graphics and texts to the
 * plotter. The pen is state kept in the plotter, so set_pen has to come before the shapes it
 * applies to. Pad shapes are built around the pad's own centre, then turned and moved into place.
 */
#include "footprint_plot.hpp"

#include <algorithm>
#include <map>

#include "svg_plotter.hpp"

namespace plotters {
namespace {

// One row of the plot order. The name is compared exactly with the layer names in the footprint,
// and the opacity goes into the pen together with the colour.
struct LayerStyle {
  const char* name;
  const char* colour;
  double opacity;
};

// Plot order: back layers first so that the front ends on top, Edge.Cuts last. Paste and
// mask go under the copper so that pads read as copper, as they do in KiCad's editor.
constexpr LayerStyle kLayers[] = {
    {"B.Paste", "#B4A09A", 0.9},     {"B.Mask", "#D864FF", 0.4},    {"B.Cu", "#4D7FC4", 1.0},
    {"B.Adhes", "#0000C2", 1.0},     {"B.Fab", "#585D84", 1.0},     {"B.SilkS", "#E8B2A7", 1.0},
    {"B.CrtYd", "#26E9FF", 1.0},     {"F.Paste", "#B4A09A", 0.9},   {"F.Mask", "#D864FF", 0.4},
    {"F.Cu", "#C83434", 1.0},        {"F.Adhes", "#8400C2", 1.0},   {"F.Fab", "#AFAFAF", 1.0},
    {"F.SilkS", "#F2EDA1", 1.0},     {"F.CrtYd", "#FF26E2", 1.0},   {"Dwgs.User", "#C2C2C2", 1.0},
    {"Cmts.User", "#5965B3", 1.0},   {"Eco1.User", "#B4DBD2", 1.0}, {"Eco2.User", "#D8C852", 1.0},
    {"Margin", "#FF26E2", 1.0},      {"Edge.Cuts", "#D0D2CD", 1.0},
};
constexpr const char* kOtherLayerColour = "#C2C2C2";

// A missing node gives a default point, so the result of child() can be passed straight in. Values
// start at index 1, after the list's head.
Vec2 point(const Node* n) {
  if (n == nullptr) return {};
  return {n->num(1), n->num(2)};
}

// An item without a layer gives an empty name, which equals no layer in the table and which
// other_layers drops.
std::string layer_of(const Node& item) {
  const Node* layer = item.child("layer");
  return layer != nullptr ? layer->text(1) : std::string();
}

// A width inside (stroke ...) wins over a plain (width ...) on the item. A stroke that has no
// width falls through to the plain one, then to the fallback.
double stroke_width(const Node& item, double fallback) {
  if (const Node* stroke = item.child("stroke")) {
    if (const Node* w = stroke->child("width")) return w->num(1, fallback);
  }
  if (const Node* w = item.child("width")) return w->num(1, fallback);
  return fallback;
}

// The fallback counts only when there is no fill entry at all; an entry with a word other than
// solid or yes means unfilled.
bool filled(const Node& item, bool fallback) {
  const Node* fill = item.child("fill");
  if (fill == nullptr) return fallback;
  const std::string v = fill->text(1);
  return v == "solid" || v == "yes";
}

// Points come out in file order, with arcs flattened in place, so the outline stays connected.
// Entries other than xy and arc are passed over.
std::vector<Vec2> poly_points(const Node* pts) {
  std::vector<Vec2> out;
  if (pts == nullptr) return out;
  for (const auto& item : pts->items) {
    if (!item.is_list) continue;
    if (item.head() == "xy") {
      out.push_back(point(&item));
    } else if (item.head() == "arc") {
      const auto arc = arc_points(point(item.child("start")), point(item.child("mid")), point(item.child("end")), 12);
      out.insert(out.end(), arc.begin(), arc.end());
    }
  }
  return out;
}

// A pad's outline around its own centre, before turning: rect, roundrect, chamfered rect,
// oval and trapezoid all come out as one polygon.
std::vector<Vec2> pad_outline(const Node& pad, const std::string& shape, Vec2 size) {
  const double hw = size.x / 2.0, hh = size.y / 2.0;
  // The deltas are halved because each side moves by half. A 2 x 1 pad with rect_delta 0.4 0 has
  // dx 0.2 and dy 0: its left side runs from -0.3 to 0.3 and its right side from -0.7 to 0.7, so
  // 0.6 against 1.4 tall.
  if (shape == "trapezoid") {
    const Node* d = pad.child("rect_delta");
    const double dx = d ? d->num(1) / 2.0 : 0.0, dy = d ? d->num(2) / 2.0 : 0.0;
    return {{-hw - dy, -hh + dx}, {hw + dy, -hh - dx}, {hw - dy, hh + dx}, {-hw + dy, hh - dx}};
  }
  double radius = 0.0;
  if (shape == "roundrect") {
    const Node* r = pad.child("roundrect_rratio");
    radius = std::min(size.x, size.y) * (r ? r->num(1, 0.25) : 0.25);
  } else if (shape == "oval") {
    // Half the shorter side turns the short ends into half circles: a 2 x 1 oval gets radius 0.5.
    radius = std::min(size.x, size.y) / 2.0;
  }
  double chamfer = 0.0;
  std::vector<std::string> chamfered;
  // The entry lists corner names, matched below against Corner::name. The cut is a share of the
  // shorter side, so 0.2 on a 2 x 1 pad takes 0.2 off both edges.
  if (const Node* c = pad.child("chamfer")) {
    for (std::size_t i = 1; i < c->items.size(); ++i) chamfered.push_back(c->text(i));
    const Node* ratio = pad.child("chamfer_ratio");
    chamfer = std::min(size.x, size.y) * (ratio ? ratio->num(1, 0.2) : 0.2);
  }
  // Beyond half the shorter side, the arcs of neighbouring corners would overlap and the outline
  // would cross itself.
  radius = std::min(radius, std::min(hw, hh));

  // in_x points towards the next corner of the walk and in_y back to the previous one, so in_x is
  // vertical at top_right and bottom_left. The order of the rows is the order of the polygon's
  // points.
  struct Corner {
    const char* name;
    Vec2 at;
    Vec2 in_x, in_y;  // unit steps from the corner along its two edges
  };
  const Corner corners[] = {
      {"top_left", {-hw, -hh}, {1, 0}, {0, 1}},
      {"top_right", {hw, -hh}, {0, 1}, {-1, 0}},
      {"bottom_right", {hw, hh}, {-1, 0}, {0, -1}},
      {"bottom_left", {-hw, hh}, {0, -1}, {1, 0}},
  };
  std::vector<Vec2> out;
  for (const auto& c : corners) {
    // Corners are walked clockwise on the sheet; each one enters along in_y reversed.
    if (chamfer > 0.0 && std::find(chamfered.begin(), chamfered.end(), c.name) != chamfered.end()) {
      // A named corner is cut even if the pad is also rounded; the other corners keep their
      // radius. The point on the incoming edge goes first, to keep the walk in order.
      out.push_back(c.at + c.in_y * chamfer);
      out.push_back(c.at + c.in_x * chamfer);
    } else if (radius > 0.0) {
      const Vec2 centre = c.at + c.in_x * radius + c.in_y * radius;
      // The arc starts where the incoming edge meets it and turns a quarter in eight steps. For
      // the top left corner of a 2 x 1 pad with radius 0.25, the centre is (-0.75, -0.25), a0 is
      // 180 degrees, and the points run from (-1, -0.25) to (-0.75, -0.5).
      const double a0 = std::atan2(c.at.y + c.in_y.y * radius - centre.y, c.at.x + c.in_y.x * radius - centre.x);
      for (int i = 0; i <= 8; ++i) {
        const double a = a0 + (kPi / 2.0) * i / 8.0;
        out.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
      }
    } else {
      out.push_back(c.at);
    }
  }
  return out;
}

constexpr const char* kHoleColour = "#FFFFFF";
constexpr double kSmallDrillMark = 0.35;  // mm, KiCad's small drill mark

// The length test comes first so that the start position passed to compare cannot wrap below zero.
// A bare ".Cu" does not count as copper.
bool is_copper(const std::string& layer) {
  return layer.size() > 3 && layer.compare(layer.size() - 3, 3, ".Cu") == 0;
}

// Whether a pad's own shape lies within its hole, so that no copper is left around it.
bool hole_covers_pad(const Node& pad) {
  const Node* drill = pad.child("drill");
  const Node* size = pad.child("size");
  if (drill == nullptr || size == nullptr) return true;
  const bool oblong = drill->text(1) == "oval";
  // An oblong drill has the word oval at index 1, which moves its numbers one place on. A missing
  // second number means the same size both ways.
  const std::size_t first = oblong ? 2 : 1;
  const double hx = drill->num(first), hy = oblong ? drill->num(first + 1, hx) : hx;
  // Absorbs rounding when pad and hole are given the same size. A 3.2 mm pad on a 3.2 mm drill is
  // covered; a 3.5 mm pad is not.
  constexpr double kTolerance = 1e-6;
  return size->num(1) <= hx + kTolerance && size->num(2, size->num(1)) <= hy + kTolerance;
}

// A slot's outline around its centre: two half circles joined along the longer side.
std::vector<Vec2> oval_outline(Vec2 size) {
  const bool wide = size.x >= size.y;
  const double r = std::min(size.x, size.y) / 2.0;
  const double half = (std::max(size.x, size.y) - 2.0 * r) / 2.0;
  std::vector<Vec2> out;
  for (int end = 0; end < 2; ++end) {
    // Each end is a half turn of 17 points, and the straight sides arise from joining the two. For
    // a 3 x 1 slot, r is 0.5 and half is 1: the first end turns about (1, 0) from -90 to 90
    // degrees, the second about (-1, 0) from 90 to 270.
    const double base = wide ? (end == 0 ? -kPi / 2.0 : kPi / 2.0) : (end == 0 ? 0.0 : kPi);
    const Vec2 c = wide ? Vec2{end == 0 ? half : -half, 0.0} : Vec2{0.0, end == 0 ? half : -half};
    for (int i = 0; i <= 16; ++i) {
      const double a = base + kPi * i / 16.0;
      out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
  }
  return out;
}

// Draws one footprint on one plotter, a layer per call. It keeps references to both, so they must
// outlive it.
class FootprintPlotter {
 public:
  FootprintPlotter(const Node& root, SvgPlotter& plot) : root_(root), plot_(plot) {
    // Both spellings of the reference and value are read. fp_text comes second and so wins where a
    // footprint has both; with neither, the defaults of the two fields stay.
    for (const auto* p : root.children("property")) {
      if (p->text(1) == "Reference") reference_ = p->text(2);
      if (p->text(1) == "Value") value_ = p->text(2);
    }
    for (const auto* t : root.children("fp_text")) {
      if (t->text(1) == "reference") reference_ = t->text(2);
      if (t->text(1) == "value") value_ = t->text(2);
    }
  }

  void plot_layer(const std::string& layer, const std::string& colour, double opacity) {
    for (const auto& item : root_.items) {
      if (!item.is_list) continue;
      const std::string& head = item.head();
      if (head == "pad") {
        // A pad lists several layers, possibly as wildcards, so it is matched against the expanded
        // list, while other items name a single layer.
        const auto layers = expand_layers(item.child("layers"));
        if (std::find(layers.begin(), layers.end(), layer) != layers.end()) pad(item, layer, colour, opacity);
      } else if (layer_of(item) == layer) {
        if (head == "fp_text" || head == "property") {
          text(item, colour, opacity);
        } else if (head.rfind("fp_", 0) == 0) {
          graphic(item, colour, opacity);
        }
      }
    }
  }

  // Drill marks as KiCad's plotter draws them after a copper layer with its default
  // settings (small marks): every hole, plated or not, in white over the pads; a round
  // hole as a dot of at most 0.35 mm, a slot in its real shape, both kept inside the pad.
  void holes() {
    for (const auto* pad : root_.children("pad")) {
      const Node* drill = pad->child("drill");
      if (drill == nullptr) continue;
      const bool oblong = drill->text(1) == "oval";
      const std::size_t first = oblong ? 2 : 1;
      Vec2 hole{drill->num(first), drill->num(first + 1, drill->num(first))};
      // A 1.0 mm round drill becomes a 0.35 mm dot, while a 0.2 mm one keeps its size.
      if (!oblong) hole.x = hole.y = std::min(hole.x, kSmallDrillMark);
      if (hole.x <= 0.0) continue;
      const Node* at = pad->child("at");
      const double angle = at ? at->num(3) : 0.0;
      Vec2 offset{};
      if (const Node* o = drill->child("offset")) offset = point(o);
      const Node* size_node = pad->child("size");
      // Without a pad size the hole's own size sets the limit.
      const Vec2 size = size_node ? Vec2{size_node->num(1), size_node->num(2, size_node->num(1))} : hole;
      // KiCad keeps the mark one internal unit (1 nm) inside the pad's size.
      constexpr double kUnit = 1e-6;
      if (size.x > kUnit) hole.x = std::clamp(hole.x, kUnit, size.x - kUnit);
      if (oblong && size.y > kUnit) hole.y = std::clamp(hole.y, kUnit, size.y - kUnit);
      const Vec2 centre = point(at) + rotate_screen(offset, angle);
      plot_.set_pen(Pen{kHoleColour, 0.0, kHoleColour, 1.0});
      // Only x counts for a round hole. A slot whose sides are equal after clamping is a circle as
      // well.
      if (!oblong || hole.x == hole.y) {
        plot_.circle(centre, hole.x / 2.0);
      } else {
        std::vector<Vec2> pts;
        for (const auto& p : oval_outline(hole)) pts.push_back(centre + rotate_screen(p, angle));
        plot_.polygon(pts);
      }
    }
  }

 private:
  void pad(const Node& pad, const std::string& layer, const std::string& colour, double opacity) {
    // A non-plated hole has no copper: KiCad leaves such a pad off the copper layers
    // when the pad is no larger than its hole, and the hole itself is drawn as one.
    if (pad.text(2) == "np_thru_hole" && is_copper(layer) && hole_covers_pad(pad)) return;
    const Node* at = pad.child("at");
    const Vec2 centre = point(at);
    const double angle = at ? at->num(3) : 0.0;
    const Node* size_node = pad.child("size");
    // A single number in the size means a square pad.
    const Vec2 size = size_node ? Vec2{size_node->num(1), size_node->num(2, size_node->num(1))} : Vec2{};
    const std::string shape = pad.text(3);
    // Turning has to come before moving: the local points lie around the pad's centre, not the
    // footprint's origin.
    auto place = [&](Vec2 local) { return centre + rotate_screen(local, angle); };

    // The pen has zero width because the fill alone gives the pad's size; a stroke would widen it.
    plot_.set_pen(Pen{colour, 0.0, colour, opacity});
    std::string anchor = shape;
    // A custom pad is an anchor shape with primitives added. The anchor is drawn like an ordinary
    // pad of that shape, as a circle if none is named.
    if (shape == "custom") {
      const Node* options = pad.child("options");
      const Node* a = options ? options->child("anchor") : nullptr;
      anchor = a ? a->text(1) : "circle";
    }
    if (anchor == "circle") {
      plot_.circle(centre, size.x / 2.0);
    } else {
      std::vector<Vec2> pts;
      for (const auto& p : pad_outline(pad, anchor, size)) pts.push_back(place(p));
      plot_.polygon(pts);
    }
    // Primitives are given in the pad's own frame, so they go through place() too. Their stroke
    // adds to the copper, hence a pen per primitive instead of the zero-width one above.
    if (const Node* primitives = pad.child("primitives")) {
      for (const auto* poly : primitives->children("gr_poly")) {
        std::vector<Vec2> pts;
        for (const auto& p : poly_points(poly->child("pts"))) pts.push_back(place(p));
        plot_.set_pen(Pen{colour, stroke_width(*poly, 0.0), colour, opacity});
        plot_.polygon(pts);
      }
      for (const auto* c : primitives->children("gr_circle")) {
        const Vec2 cc = point(c->child("center"));
        plot_.set_pen(Pen{colour, stroke_width(*c, 0.0), colour, opacity});
        // The radius is measured before placing, since turning and moving keep distances.
        plot_.circle(place(cc), length(point(c->child("end")) - cc));
      }
    }
  }

  void graphic(const Node& item, const std::string& colour, double opacity) {
    const std::string& head = item.head();
    const double width = stroke_width(item, 0.1);
    // Only fp_poly is filled when it has no fill entry; the other shapes are outlines unless they
    // ask for it.
    const bool fill = filled(item, head == "fp_poly");
    plot_.set_pen(Pen{colour, width, fill ? std::optional<std::string>(colour) : std::nullopt, opacity});
    if (head == "fp_line") {
      plot_.polyline({point(item.child("start")), point(item.child("end"))});
    } else if (head == "fp_rect") {
      const Vec2 a = point(item.child("start")), b = point(item.child("end"));
      if (fill) {
        plot_.polygon({a, {b.x, a.y}, b, {a.x, b.y}});
      } else {
        plot_.rect(a, b);
      }
    } else if (head == "fp_circle") {
      const Vec2 c = point(item.child("center"));
      plot_.circle(c, length(point(item.child("end")) - c));
    } else if (head == "fp_arc") {
      if (item.child("mid") != nullptr) {
        plot_.arc(point(item.child("start")), point(item.child("mid")), point(item.child("end")));
      } else {
        // Before KiCad 6: (start) is the centre, (end) the arc's start, (angle) its sweep.
        const Vec2 c = point(item.child("start")), s = point(item.child("end"));
        const Node* angle = item.child("angle");
        const double sweep = angle ? angle->num(1) : 90.0;
        // The old form is turned into start, middle and end by rotating the start about the centre
        // by half the sweep and by all of it. Without an angle, the turns are -45 and -90 degrees.
        plot_.arc(s, c + rotate_screen(s - c, -sweep / 2.0), c + rotate_screen(s - c, -sweep));
      }
    } else if (head == "fp_poly") {
      const auto pts = poly_points(item.child("pts"));
      if (fill) {
        plot_.polygon(pts);
      } else if (!pts.empty()) {
        auto closed = pts;
        closed.push_back(pts.front());
        plot_.polyline(closed);
      }
    } else if (head == "fp_curve") {
      const auto pts = poly_points(item.child("pts"));
      // A cubic curve takes exactly four control points; with another number nothing is drawn.
      if (pts.size() == 4) plot_.bezier(pts[0], pts[1], pts[2], pts[3]);
    }
  }

  void text(const Node& item, const std::string& colour, double opacity) {
    const Node* effects = item.child("effects");
    // The hide flag can stand on the item itself or inside its effects.
    if (item.has_flag("hide") || (effects != nullptr && effects->has_flag("hide"))) return;
    std::string shown = item.text(2);
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"${REFERENCE}", reference_},
                                       {"${VALUE}", value_}, {"%R", reference_}, {"%V", value_}}) {
      // The search resumes behind the inserted value, so a value that contains its own token is
      // not replaced again without end.
      for (std::size_t at = shown.find(token); at != std::string::npos; at = shown.find(token, at + value.size())) {
        shown.replace(at, token.size(), value);
      }
    }
    // Tested after the replacement, as a text of just ${VALUE} turns empty when the footprint has
    // no value.
    if (shown.empty()) return;
    const Node* at = item.child("at");
    // These defaults are handed to read_effects as its starting style, so they must be set before
    // it runs.
    TextStyle style;
    style.size_x = style.size_y = 1.0;
    style.thickness = 0.15;
    style.angle_deg = at ? at->num(3) : 0.0;
    style = upright(read_effects(effects, style));
    plot_.text(shown, point(at), style, colour, opacity);
  }

  const Node& root_;
  SvgPlotter& plot_;
  std::string reference_ = "REF**";
  std::string value_;
};

// Every layer some item of the footprint uses and the plot knows no colour for.
std::vector<std::string> other_layers(const Node& root) {
  std::vector<std::string> out;
  auto note = [&](const std::string& name) {
    if (name.empty()) return;
    for (const auto& l : kLayers) {
      if (name == l.name) return;
    }
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (const auto& item : root.items) {
    // Pads are passed over, so a layer that only pads name is not added. Names are kept once, in
    // the order they first appear.
    if (!item.is_list || item.head() == "pad") continue;
    if (item.head().rfind("fp_", 0) == 0 || item.head() == "property") note(layer_of(item));
  }
  return out;
}

void plot_all(const Node& root, SvgPlotter& plot, const std::vector<std::string>& wanted) {
  FootprintPlotter fp(root, plot);
  auto chosen = [&](const std::string& name) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
  };
  const auto others = other_layers(root);
  for (const auto& layer : kLayers) {
    // Layers outside the table are drawn just before Edge.Cuts, which keeps the board outline on
    // top. This happens even if Edge.Cuts itself was not chosen.
    if (std::string(layer.name) == "Edge.Cuts") {
      for (const auto& name : others) {
        if (chosen(name)) fp.plot_layer(name, kOtherLayerColour, 1.0);
      }
    }
    if (chosen(layer.name)) {
      fp.plot_layer(layer.name, layer.colour, layer.opacity);
      // Marks are repeated after both copper layers, because the front pads would cover those
      // drawn with B.Cu.
      if (is_copper(layer.name)) fp.holes();
    }
  }
}

}  // namespace

std::vector<std::string> expand_layers(const Node* layers) {
  std::vector<std::string> out;
  if (layers == nullptr) return out;
  for (std::size_t i = 1; i < layers->items.size(); ++i) {
    const std::string name = layers->text(i);
    // The suffix keeps its dot, so both "*.Cu" and "F&B.Cu" give F.Cu and B.Cu. Inner copper
    // layers are not added.
    if (name.rfind("*.", 0) == 0 || name.rfind("F&B.", 0) == 0) {
      const std::string suffix = name.substr(name.find('.'));
      out.push_back("F" + suffix);
      out.push_back("B" + suffix);
    } else {
      out.push_back(name);
    }
  }
  return out;
}

FootprintPlotResult plot_footprint(const Node& root, std::string_view file_name,
                                   const std::vector<std::string>& layers) {
  FootprintPlotResult result;
  if (root.head() != "footprint" && root.head() != "module") {
    result.error = "not a footprint: the file starts with (" + root.head() + " ...)";
    return result;
  }
  // The page is the drawing's own extent, so measure first, then plot shifted onto it.
  SvgPlotter measure;
  // The layers must be the same in both passes, or the page would not fit what is drawn on it.
  plot_all(root, measure, layers);
  const BBox box = measure.extent();
  if (box.empty()) {
    result.error = "nothing to plot on the chosen layers";
    return result;
  }
  // The smallest corner becomes the page's origin. With x running from -1 to 3, the origin is at
  // -1 and the page is 4 wide.
  SvgPlotter plot({box.min_x, box.min_y});
  plot_all(root, plot, layers);
  result.svg = plot.document(file_name, "PCBNEW", {box.width(), box.height()});
  return result;
}

}  // namespace plotters

/*
 * Draws a parsed schematic as SVG, painting the paper, the sheet frame, the placed symbols, the
 * wires and the notes in that order, so later things lie on top. Each placed symbol is looked up
 * by its lib_id in the schematic's own library, and a short-lived SymbolPlotter maps the library
 * shapes, pins and fields onto the sheet through a Placement. Everything goes to one SvgPlotter
 * whose pen is shared state, so shapes need set_pen first, while text is given its colour
 * directly. A symbol that is not in the library ends the plot with an error and no SVG.
 */
#include "schematic_plot.hpp"

#include <cstdio>
#include <map>

#include "svg_plotter.hpp"

namespace plotters {
namespace {

constexpr const char* kPaper = "#F5F4EF";
constexpr const char* kDevice = "#840000";     // symbol outlines, pins, drawing sheet
constexpr const char* kBodyFill = "#FFFFC2";
constexpr const char* kPinNumber = "#A90000";
constexpr const char* kPinName = "#006464";    // also reference and value
constexpr const char* kOtherField = "#840084";
constexpr const char* kWire = "#009600";
constexpr const char* kNote = "#0000C2";
constexpr double kDefaultLine = 0.1524;        // 6 mil
constexpr double kTextGap = 0.254;             // between a pin and its number

// Sides are listed landscape, the longer one first; page_size swaps them for portrait.
struct PaperSize {
  const char* name;
  double w_mils, h_mils;
};
// KiCad keeps page sizes in mils, which is why A4 is not exactly 297 x 210 mm.
constexpr PaperSize kPapers[] = {
    {"A5", 8268, 5846},       {"A4", 11693, 8268},      {"A3", 16535, 11693},   {"A2", 23386, 16535},
    {"A1", 33110, 23386},     {"A0", 46811, 33110},     {"A", 11000, 8500},     {"B", 17000, 11000},
    {"C", 22000, 17000},      {"D", 34000, 22000},      {"E", 44000, 34000},    {"USLetter", 11000, 8500},
    {"USLegal", 14000, 8500}, {"USLedger", 17000, 11000},
};

// Returns the page in mm and puts the paper's name in `name` for the title block. An unlisted name
// is still reported but keeps the A4 size, 11693 mils or about 297.002 mm wide. "User" takes its
// sides from the file and returns before the portrait swap.
Vec2 page_size(const Node& root, std::string& name) {
  name = "A4";
  Vec2 size{11693 * 0.0254, 8268 * 0.0254};
  const Node* paper = root.child("paper");
  if (paper == nullptr) return size;
  name = paper->text(1);
  if (name == "User") return {paper->num(2, size.x), paper->num(3, size.y)};
  for (const auto& p : kPapers) {
    if (name == p.name) size = {p.w_mils * 0.0254, p.h_mils * 0.0254};
  }
  if (paper->has_flag("portrait")) std::swap(size.x, size.y);
  return size;
}

// A missing node counts as the origin, so callers need no null check.
Vec2 point(const Node* n) { return n == nullptr ? Vec2{} : Vec2{n->num(1), n->num(2)}; }

// The flag may stand on the item itself or inside its effects list; either one hides it.
bool hidden(const Node& item) {
  const Node* effects = item.child("effects");
  return item.has_flag("hide") || (effects != nullptr && effects->has_flag("hide"));
}

std::string colour_of(const Node* colour_node, const std::string& fallback) {
  if (colour_node == nullptr) return fallback;
  const double r = colour_node->num(1), g = colour_node->num(2), b = colour_node->num(3), a = colour_node->num(4);
  if (r == 0 && g == 0 && b == 0 && a == 0) return fallback;  // KiCad's "use the theme colour"
  // Eight characters hold '#', six digits and the terminator, and masking with 0xFF keeps every
  // channel to two digits. 132, 0, 0 becomes #840000; apart from the all-zero case, alpha is
  // dropped.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<int>(r) & 0xFF, static_cast<int>(g) & 0xFF,
                static_cast<int>(b) & 0xFF);
  return buf;
}

// Where a placed symbol puts its library coordinates (y up) on the sheet (y down).
struct Placement {
  Vec2 at;
  double angle = 0.0;
  bool mirror_x = false, mirror_y = false;

  // The order matters: flip to y down, mirror, then rotate. With mirror_x and 90 degrees, library
  // (1,2) becomes (1,-2), then (1,2), then (2,-1). Rotating before mirroring would give a
  // different place.
  Vec2 vec(Vec2 lib) const {
    Vec2 v{lib.x, -lib.y};
    if (mirror_x) v.y = -v.y;
    if (mirror_y) v.x = -v.x;
    return rotate_screen(v, angle);
  }
  Vec2 operator()(Vec2 lib) const { return at + vec(lib); }
};

// The -1 defaults match no unit or style, so a sub-symbol whose name does not parse is left out.
struct UnitId {
  int unit = -1, style = -1;
};
// Unit sub-symbols are named NAME_UNIT_STYLE; the name itself may hold underscores.
UnitId unit_of(const std::string& name) {
  // Working from the right leaves underscores in the name alone: "LM_358_2_1" gives unit 2, style
  // 1.
  const auto last = name.rfind('_');
  // Without the test for 0, last - 1 would wrap round and the second search would cover the whole
  // string.
  if (last == std::string::npos || last == 0) return {};
  const auto prev = name.rfind('_', last - 1);
  if (prev == std::string::npos) return {};
  const std::string u = name.substr(prev + 1, last - prev - 1), s = name.substr(last + 1);
  auto digits = [](const std::string& t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos; };
  if (!digits(u) || !digits(s)) return {};
  // Four digits at most keep std::stoi from throwing on a number too big for int.
  if (u.size() > 4 || s.size() > 4) return {};
  return {std::stoi(u), std::stoi(s)};
}

// Unit and body-style numbers from the file, kept in a range where int arithmetic is safe.
int small_count(double v) { return v >= 1.0 && v <= 10000.0 ? static_cast<int>(v) : 1; }

// Draws one placed symbol. The constructor settles the placement and picks the sub-symbols to
// draw, then plot() paints them. It keeps references and pointers into the parsed tree, so the
// tree and the SvgPlotter must outlive it.
class SymbolPlotter {
 public:
  SymbolPlotter(SvgPlotter& plot, const Node& lib, const Node& placed) : plot_(plot), lib_(lib), placed_(placed) {
    const Node* at = placed.child("at");
    place_.at = point(at);
    place_.angle = at ? at->num(3) : 0.0;
    if (const Node* m = placed.child("mirror")) {
      place_.mirror_x = m->text(1) == "x";
      place_.mirror_y = m->text(1) == "y";
    }
    const Node* unit = placed.child("unit");
    // small_count turns zero, negative, NaN and huge values into 1, so unit_ and style_ are at
    // least 1 and cannot be mistaken for the shared number 0.
    unit_ = small_count(unit ? unit->num(1, 1) : 1);
    // body_style wins over convert when a symbol has both.
    const Node* style = placed.child("body_style") ? placed.child("body_style") : placed.child("convert");
    style_ = small_count(style ? style->num(1, 1) : 1);

    for (const auto* sub : lib.children("symbol")) {
      const UnitId id = unit_of(sub->text(1));
      // Taken before the filter below, since fields() must know about units that this placement
      // does not draw.
      unit_count_ = std::max(unit_count_, id.unit);
      // Number 0 means shared. For unit 2, style 1, the parts X_0_1 and X_2_1 are drawn, while
      // X_1_1 and X_2_2 are not.
      if ((id.unit == 0 || id.unit == unit_) && (id.style == 0 || id.style == style_)) parts_.push_back(sub);
    }
    parts_.push_back(&lib);  // graphics written outside any unit belong to all of them
    if (const Node* names = lib.child("pin_names")) {
      names_hidden_ = names->has_flag("hide");
      if (const Node* offset = names->child("offset")) name_offset_ = offset->num(1, name_offset_);
    }
    if (const Node* numbers = lib.child("pin_numbers")) numbers_hidden_ = numbers->has_flag("hide");
  }

  void plot() {
    // Each pass covers all parts before the next begins. Going part by part would let a fill in a
    // later part cover outlines of an earlier one.
    for (const auto* part : parts_) shapes(*part, true);
    for (const auto* part : parts_) shapes(*part, false);
    for (const auto* part : parts_) {
      for (const auto* pin : part->children("pin")) this->pin(*pin);
    }
    fields();
  }

 private:
  // KiCad first paints the background fills of every shape, then all outlines on top.
  void shapes(const Node& part, bool background) {
    for (const auto& item : part.items) {
      if (!item.is_list) continue;
      const std::string& head = item.head();
      if (head == "text") {
        // Text belongs to the second pass alone, or it would be drawn twice and partly under the
        // fills.
        if (!background && !hidden(item)) text_item(item);
        continue;
      }
      // The library symbol is itself one of the parts, and its items include the unit sub-symbols.
      // This test skips those, so units not chosen stay out; pins and properties have their own
      // methods.
      if (head != "rectangle" && head != "polyline" && head != "circle" && head != "arc" && head != "bezier") continue;
      const Node* fill = item.child("fill");
      const Node* fill_type = fill ? fill->child("type") : nullptr;
      const std::string kind = fill_type ? fill_type->text(1) : "none";
      const Node* stroke = item.child("stroke");
      const std::string colour = colour_of(stroke ? stroke->child("color") : nullptr, kDevice);
      if (background) {
        // An "outline" fill waits for the second pass, where it is painted in the stroke colour
        // together with the line.
        if (kind != "background" && kind != "color") continue;
        const std::string fill_colour =
            kind == "background" ? kBodyFill : colour_of(fill->child("color"), kBodyFill);
        plot_.set_pen(Pen{fill_colour, 0.0, fill_colour});
      } else {
        const Node* w = stroke ? stroke->child("width") : nullptr;
        double width = w ? w->num(1) : 0.0;
        // A missing, zero or negative width means the default line, not an invisible one.
        if (width <= 0.0) width = kDefaultLine;
        plot_.set_pen(Pen{colour, width, kind == "outline" ? std::optional<std::string>(colour) : std::nullopt});
      }
      // A filled shape is drawn as a closed polygon; an unfilled polyline must stay open, so
      // closed is false for it.
      draw(item, background || kind == "outline");
    }
  }

  void draw(const Node& item, bool closed) {
    const std::string& head = item.head();
    if (head == "rectangle") {
      const Vec2 a = point(item.child("start")), b = point(item.child("end"));
      if (closed) {
        // The corners go round the perimeter, so the outline does not cross itself, and each is
        // mapped separately, so the shape follows the symbol's rotation.
        plot_.polygon({place_(a), place_({b.x, a.y}), place_(b), place_({a.x, b.y})});
      } else {
        plot_.rect(place_(a), place_(b));
      }
    } else if (head == "polyline") {
      std::vector<Vec2> pts;
      if (const Node* list = item.child("pts")) {
        for (const auto* xy : list->children("xy")) pts.push_back(place_(point(xy)));
      }
      if (closed) {
        plot_.polygon(pts);
      } else {
        plot_.polyline(pts);
      }
    } else if (head == "circle") {
      const Node* r = item.child("radius");
      plot_.circle(place_(point(item.child("center"))), r ? r->num(1) : 0.0);
    } else if (head == "arc") {
      Vec2 s = point(item.child("start")), e = point(item.child("end")), m;
      if (const Node* mid = item.child("mid")) {
        m = point(mid);
      } else if (const Node* radius = item.child("radius")) {
        // Older files give the centre instead of a mid point; the arc runs counter-clockwise.
        const Vec2 c = point(radius->child("at"));
        // This is worked out in library coordinates, where y is up and growing angles run
        // counter-clockwise. Start (1,0) and end (0,1) about the origin give a span of 90 degrees
        // and a mid point at 45. An end angle not beyond the start gets a full turn added.
        const double a0 = std::atan2(s.y - c.y, s.x - c.x), a1 = std::atan2(e.y - c.y, e.x - c.x);
        double span = a1 - a0;
        while (span <= 0.0) span += 2.0 * kPi;
        const double r = length(s - c);
        m = {c.x + r * std::cos(a0 + span / 2.0), c.y + r * std::sin(a0 + span / 2.0)};
      }
      // Mapping all three points is enough for mirrored symbols too: the mapped mid point shows
      // which way the arc bows, so no direction has to be flipped.
      plot_.arc(place_(s), place_(m), place_(e));
    } else if (head == "bezier") {
      std::vector<Vec2> pts;
      if (const Node* list = item.child("pts")) {
        for (const auto* xy : list->children("xy")) pts.push_back(place_(point(xy)));
      }
      // A cubic curve needs exactly four points; with another count nothing is drawn.
      if (pts.size() == 4) plot_.bezier(pts[0], pts[1], pts[2], pts[3]);
    }
  }

  void text_item(const Node& item) {
    const Node* at = item.child("at");
    TextStyle style;
    style.angle_deg = (at ? at->num(3) : 0.0) / 10.0 + place_.angle;  // tenths of a degree here
    style = upright(read_effects(item.child("effects"), style));
    plot_.text(item.text(1), place_(point(at)), style, kDevice);
  }

  // Text along (angle 0) or across (angle 90) a pin, placed in library coordinates.
  void pin_text(const std::string& text, Vec2 lib_anchor, bool vertical, HJustify h, VJustify v,
                const Node* effects, const std::string& colour) {
    TextStyle style = read_effects(effects, TextStyle{});
    // Set after read_effects so that the pin layout decides the justification, whatever the file's
    // effects say.
    style.h = h;
    style.v = v;
    style.angle_deg = (vertical ? 90.0 : 0.0) + place_.angle;
    style = upright(style);
    plot_.text(text, place_(lib_anchor), style, colour);
  }

  void pin(const Node& pin) {
    if (pin.has_flag("hide")) return;
    const Node* at = pin.child("at");
    const Vec2 tip = point(at);
    const double angle = at ? at->num(3) : 0.0;
    const Node* len = pin.child("length");
    // Inside this method `length` is this number and hides the vector function of the same name.
    const double length = len ? len->num(1, 2.54) : 2.54;
    const double t = angle * kPi / 180.0;
    // Rounding removes leftovers such as cos(90 degrees) = 6e-17, so pins at right angles lie
    // exactly on an axis.
    const Vec2 d{std::round(std::cos(t) * 1e9) / 1e9, std::round(std::sin(t) * 1e9) / 1e9};
    const Vec2 n{-d.y, d.x};  // perpendicular, left of the pin's direction
    // The tip is where wires attach, and d points from it towards the body, so `end` is on the
    // body's edge.
    const Vec2 end = tip + d * length;
    const std::string style = pin.text(2);
    constexpr double r = 0.635;  // decoration size for the default 1.27 mm pin text

    plot_.set_pen(Pen{kDevice, kDefaultLine, std::nullopt});
    const bool bubble = style == "inverted" || style == "inverted_clock";
    const bool low_in = style == "input_low" || style == "clock_low";
    // The line stops one bubble diameter short. For a 2.54 pin it ends at 1.27, and the circle,
    // centred at 1.905 with radius 0.635, just touches both line and body.
    plot_.polyline({place_(tip), place_(bubble ? end - d * (2 * r) : end)});
    if (bubble) plot_.circle(place_(end - d * r), r);
    if (style == "clock" || style == "inverted_clock" || style == "clock_low" || style == "edge_clock_high") {
      // The clock wedge has its base on the body's edge and points inwards.
      plot_.polyline({place_(end + n * r), place_(end + d * r), place_(end - n * r)});
    }
    if (low_in) plot_.polyline({place_(end), place_(end - d * (2 * r) + n * r), place_(end - d * (2 * r))});
    if (style == "output_low") plot_.polyline({place_(end - n * r), place_(end - d * (2 * r))});
    if (style == "non_logic") {
      // Two strokes cross at the tip, each reaching r/2 to either side along both axes.
      plot_.polyline({place_(tip + (d + n) * (r / 2)), place_(tip - (d + n) * (r / 2))});
      plot_.polyline({place_(tip + (d - n) * (r / 2)), place_(tip - (d - n) * (r / 2))});
    }

    const Node* name_node = pin.child("name");
    const Node* number_node = pin.child("number");
    std::string name = name_node ? name_node->text(1) : "";
    // KiCad writes "~" for an unnamed pin; clearing it here makes the tests below treat it as
    // having no name.
    if (name == "~") name.clear();
    const std::string number = number_node ? number_node->text(1) : "";
    const bool show_name = !names_hidden_ && !name.empty() && !(name_node && hidden(*name_node));
    const bool show_number = !numbers_hidden_ && !number.empty() && !(number_node && hidden(*number_node));

    const bool vertical = std::fabs(d.y) > std::fabs(d.x);
    const Vec2 along = vertical ? Vec2{0, 1} : Vec2{1, 0};  // reading direction, library axes
    const Vec2 up = vertical ? Vec2{-1, 0} : Vec2{0, 1};    // towards the top of the letters
    const Vec2 mid = tip + d * (length / 2.0);
    const Node* name_fx = name_node ? name_node->child("effects") : nullptr;
    const Node* number_fx = number_node ? number_node->child("effects") : nullptr;

    // A positive offset puts names inside the body; zero moves them out beside the pin line.
    if (name_offset_ > 0.0) {
      // Names inside the body, numbers above the pin line.
      const bool forward = d.x * along.x + d.y * along.y > 0.0;
      if (show_name) {
        // The text must run away from the pin: at angle 0 the body lies to the right, so the name
        // is left-justified; at 180 it is right-justified.
        pin_text(name, end + d * name_offset_, vertical, forward ? HJustify::left : HJustify::right,
                 VJustify::center, name_fx, kPinName);
      }
      if (show_number) {
        pin_text(number, mid + up * kTextGap, vertical, HJustify::center, VJustify::bottom, number_fx, kPinNumber);
      }
    } else {
      // Names outside: the name above the pin line, the number below it.
      if (show_name) {
        pin_text(name, mid + up * kTextGap, vertical, HJustify::center, VJustify::bottom, name_fx, kPinName);
      }
      if (show_number) {
        // With no name shown, the number takes the free place above the line.
        pin_text(number, show_name ? mid - up * kTextGap : mid + up * kTextGap, vertical, HJustify::center,
                 show_name ? VJustify::top : VJustify::bottom, number_fx, kPinNumber);
      }
    }
  }

  void fields() {
    // A placed symbol that carries its own fields uses them (sheet coordinates); one that
    // carries none, like a freshly placed symbol, shows the library's, unannotated.
    const auto own = placed_.children("property");
    const bool from_library = own.empty();
    for (const auto* prop : from_library ? lib_.children("property") : own) {
      const std::string key = prop->text(1);
      std::string value = prop->text(2);
      if (hidden(*prop) || value.empty() || key.rfind("ki_", 0) == 0) continue;
      if (key == "Reference" && from_library) {
        value += "?";
        // Unit 2 of a multi-unit symbol with reference "U" shows as "U?B". The letters wrap, so
        // unit 27 is A again.
        if (unit_count_ > 1) value += static_cast<char>('A' + (unit_ - 1) % 26);
      }
      const Node* at = prop->child("at");
      TextStyle style;
      style.angle_deg = (at ? at->num(3) : 0.0) + (from_library ? place_.angle : 0.0);
      style = upright(read_effects(prop->child("effects"), style));
      // Library fields move and turn with the symbol, whereas the symbol's own are already in
      // sheet coordinates.
      const Vec2 pos = from_library ? place_(point(at)) : point(at);
      const bool main_field = key == "Reference" || key == "Value";
      plot_.text(value, pos, style, main_field ? kPinName : kOtherField);
    }
  }

  SvgPlotter& plot_;
  const Node& lib_;
  const Node& placed_;
  Placement place_;
  // unit_count_ holds the highest unit number found, not a tally of sub-symbols, and stays 1 if no
  // name yields a higher one.
  int unit_ = 1, style_ = 1, unit_count_ = 1;
  std::vector<const Node*> parts_;
  bool names_hidden_ = false, numbers_hidden_ = false;
  // Used when the library symbol states no offset, so names go inside the body by default.
  double name_offset_ = 0.508;
};

// A plain drawing-sheet frame: double border with zone marks and a title block.
void plot_frame(SvgPlotter& plot, Vec2 page, const std::string& paper, const std::string& title,
                std::string_view file_name) {
  // In mm: the outer border's distance from the page edge, the gap between the two borders, and
  // the length of one zone.
  constexpr double margin = 10.0, band = 2.0, zone = 50.0;
  plot.set_pen(Pen{kDevice, 0.15, std::nullopt});
  const Vec2 o1{margin, margin}, o2{page.x - margin, page.y - margin};
  const Vec2 i1 = o1 + Vec2{band, band}, i2 = o2 - Vec2{band, band};
  plot.rect(o1, o2);
  plot.rect(i1, i2);
  TextStyle mark;
  mark.size_x = mark.size_y = 1.3;
  // Adding 0.999 rounds up, so a partial zone counts. A4 has about 273 mm inside, which gives 5.46
  // and so 6 columns, the last one cut short by the std::min below.
  const int columns = static_cast<int>((i2.x - i1.x) / zone + 0.999);
  for (int c = 0; c < columns; ++c) {
    const double x0 = i1.x + c * zone, x1 = std::min(i2.x, x0 + zone);
    for (double y : {o1.y + band / 2.0, o2.y - band / 2.0}) {
      plot.text(std::to_string(c + 1), {(x0 + x1) / 2.0, y}, mark, kDevice);
    }
    // Set again after the labels so that the ticks do not depend on the pen that text drawing
    // leaves behind.
    plot.set_pen(Pen{kDevice, 0.15, std::nullopt});
    // The first zone starts at the border's own corner, so it needs no tick.
    if (c > 0) {
      plot.polyline({{x0, o1.y}, {x0, i1.y}});
      plot.polyline({{x0, i2.y}, {x0, o2.y}});
    }
  }
  const int rows = static_cast<int>((i2.y - i1.y) / zone + 0.999);
  for (int r = 0; r < rows; ++r) {
    const double y0 = i1.y + r * zone, y1 = std::min(i2.y, y0 + zone);
    for (double x : {o1.x + band / 2.0, o2.x - band / 2.0}) {
      // Rows are lettered, and the letters start again at A after Z.
      plot.text(std::string(1, static_cast<char>('A' + r % 26)), {x, (y0 + y1) / 2.0}, mark, kDevice);
    }
    plot.set_pen(Pen{kDevice, 0.15, std::nullopt});
    if (r > 0) {
      plot.polyline({{o1.x, y0}, {i1.x, y0}});
      plot.polyline({{i2.x, y0}, {o2.x, y0}});
    }
  }

  // The title block is 110 by 32 mm in the inner border's lower right corner, and its contents are
  // measured from that corner or its left edge.
  const Vec2 tb{i2.x - 110.0, i2.y - 32.0};
  plot.set_pen(Pen{kDevice, 0.15, std::nullopt});
  plot.rect(tb, i2);
  for (double dy : {4.0, 8.0, 20.0, 24.0}) plot.polyline({{tb.x, i2.y - dy}, {i2.x, i2.y - dy}});
  TextStyle label;
  label.size_x = label.size_y = 1.5;
  label.h = HJustify::left;
  // dy counts up from the bottom edge and dx from the left. The values place text between the
  // rules drawn above: 2 lies in the strip from 0 to 4, and 14 halfway between 8 and 20. Every
  // call sets the size, because `label` is shared between calls.
  auto row = [&](double dy, const std::string& text, double dx = 1.0, double size = 1.5) {
    label.size_x = label.size_y = size;
    plot.text(text, {tb.x + dx, i2.y - dy}, label, kDevice);
  };
  row(2.0, "Id: 1/1", 90.0);
  row(2.0, "Size: " + paper);
  row(2.0, "KiCad E.D.A.", 38.0);
  row(6.0, "Rev:", 90.0);
  row(6.0, "Date:");
  row(14.0, "Title: " + title, 1.0, 2.0);
  row(22.0, "File: " + std::string(file_name));
  row(26.0, "Sheet: /");
}

}  // namespace

// svg is filled in at the very end, so each early return leaves it empty with the reason in error.
SheetPlotResult plot_schematic(const Node& root, std::string_view sheet_file, std::string_view plot_file) {
  SheetPlotResult result;
  if (root.head() != "kicad_sch") {
    result.error = "not a schematic: the file starts with (" + root.head() + " ...)";
    return result;
  }
  std::map<std::string, const Node*> library;
  if (const Node* lib = root.child("lib_symbols")) {
    // The map points into the parsed tree and copies no symbols. If a name occurs twice, the later
    // one wins.
    for (const auto* sym : lib->children("symbol")) library[sym->text(1)] = sym;
  }
  std::string paper;
  const Vec2 page = page_size(root, paper);
  std::string title;
  if (const Node* block = root.child("title_block")) {
    if (const Node* t = block->child("title")) title = t->text(1);
  }

  SvgPlotter plot;
  plot.set_pen(Pen{kPaper, 0.0, kPaper});
  // Drawn first so that everything else lies on top of the paper colour.
  plot.rect({0, 0}, page);
  plot_frame(plot, page, paper, title, sheet_file);

  // Separate loops for symbols, wires and notes fix the paint order whatever their order in the
  // file.
  for (const auto* placed : root.children("symbol")) {
    const Node* lib_id = placed->child("lib_id");
    const std::string id = lib_id ? lib_id->text(1) : "";
    const auto found = library.find(id);
    if (found == library.end()) {
      result.error = "symbol \"" + id + "\" is not in the schematic's lib_symbols";
      return result;
    }
    SymbolPlotter(plot, *found->second, *placed).plot();
  }
  for (const auto* wire : root.children("wire")) {
    plot.set_pen(Pen{kWire, kDefaultLine, std::nullopt});
    std::vector<Vec2> pts;
    if (const Node* list = wire->child("pts")) {
      for (const auto* xy : list->children("xy")) pts.push_back(point(xy));
    }
    plot.polyline(pts);
  }
  for (const auto* note : root.children("text")) {
    if (hidden(*note)) continue;
    const Node* at = note->child("at");
    TextStyle style;
    // Given to read_effects as its starting style, unlike in pin_text, where the justification is
    // set afterwards.
    style.h = HJustify::left;
    style.v = VJustify::bottom;
    style.angle_deg = at ? at->num(3) : 0.0;
    style = upright(read_effects(note->child("effects"), style));
    plot.text(note->text(1), point(at), style, kNote);
  }
  result.svg = plot.document(plot_file, "Eeschema-SVG", page);
  return result;
}

}  // namespace plotters

/*
 * Finds the box around everything an SVG document draws, and cuts a root view box down to such a
 * box. drawing_extent scans the text once, tag by tag, with a stack of Contexts for the open
 * groups; each shape goes with its inherited Context to one Measure, which gathers the box and
 * raises a flag, never lowered, when something cannot be measured. That flag ends the scan and
 * discards the box. fit_view_box shares only the root lookup and the attribute reading with the
 * scan: it takes a box from its caller and rewrites three attributes of the root tag, copying all
 * other text unchanged.
 */
#include "theme/extent.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "theme/svg_tags.hpp"
#include "tools/decimal.hpp"

namespace vellix::theme {
namespace {

using svg::attribute;
using svg::is_space;
using svg::parse_number;
using svg::property;
using svg::read_number;
using svg::tag_end;
using svg::trim;

constexpr double kPi = 3.14159265358979323846;
// A re-framed side that moves in by less than this many user units stays put:
// the numbers are written with four decimals, and a shift below that would
// only rewrite a view box the drawing already fills.
constexpr double kUnchanged = 0.0001;

// A full 2-D affine map, as SVG's transform functions build it:
// x' = a x + c y + e, y' = b x + d y + f. KiCad's plots wrap their drawing in
// translate and scale groups and their turned texts in rotate groups.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // Composes two maps so that `inner` acts on the point first and this one on the result. With
  // this = translate(10) and inner = scale(2), x = 3 becomes 6 and then 16; swapping the two would
  // give 26.
  Affine then(const Affine& inner) const {
    return {a * inner.a + c * inner.b, b * inner.a + d * inner.b,
            a * inner.c + c * inner.d, b * inner.c + d * inner.d,
            a * inner.e + c * inner.f + e, b * inner.e + d * inner.f + f};
  }
  double x(double px, double py) const { return a * px + c * py + e; }
  double y(double px, double py) const { return b * px + d * py + f; }
  // The longest a unit length can become: the largest singular value.
  double length(double v) const {
    // t is the sum of the squares of the two singular values and |det| is their product, so root
    // is the difference of the squares and (t + root) / 2 the larger square. For scale(2, 3): t =
    // 13, det = 6, root = 5, and the factor is sqrt(9) = 3. The max keeps rounding from putting a
    // tiny negative number under the root, as for a plain rotation, where both values are equal.
    const double t = a * a + b * b + c * c + d * d;
    const double det = a * d - b * c;
    const double root = std::sqrt(std::max(0.0, t * t - 4 * det * det));
    return v * std::sqrt((t + root) / 2.0);
  }
};

// Starts inside out, so the first point added sets all four sides and a box that got no point
// reports empty. A single point, or a flat line without stroke, is not empty: equal minimum and
// maximum count as drawn.
struct Box {
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;

  bool empty() const { return !(min_x <= max_x && min_y <= max_y); }
  void add(double x, double y, double grow) {
    min_x = std::min(min_x, x - grow);
    max_x = std::max(max_x, x + grow);
    min_y = std::min(min_y, y - grow);
    max_y = std::max(max_y, y + grow);
  }
};

// translate, scale, rotate, skewX, skewY and matrix, composed left to right.
std::optional<Affine> parse_transform(std::string_view text) {
  // Starts as the identity, which is also the answer for an empty or blank attribute. One
  // unreadable function fails the whole list, since a map that is only partly applied would put
  // the shapes in the wrong place.
  Affine total;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (is_space(text[i]) || text[i] == ',')) ++i;
    if (i >= text.size()) return total;
    const std::size_t open = text.find('(', i);
    const std::size_t close = open == std::string_view::npos ? open : text.find(')', open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim(text.substr(i, open - i));
    const std::string_view args = text.substr(open + 1, close - open - 1);
    std::vector<double> values;
    std::size_t pos = 0;
    // Tests the trimmed rest, so blanks before the closing parenthesis are not taken for a missing
    // number. A seventh number fails at once, as no function takes more than six.
    while (trim(args.substr(pos)).size() > 0) {
      const auto v = read_number(args, pos);
      if (!v || values.size() == 6) return std::nullopt;
      values.push_back(*v);
    }
    const std::size_t n = values.size();
    Affine step;
    if (name == "translate" && (n == 1 || n == 2)) {
      step.e = values[0];
      step.f = n == 2 ? values[1] : 0.0;
    } else if (name == "scale" && (n == 1 || n == 2)) {
      step.a = values[0];
      step.d = n == 2 ? values[1] : values[0];
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      const double angle = values[0] * kPi / 180.0;
      const Affine turn{std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
      const double cx = n == 3 ? values[1] : 0.0, cy = n == 3 ? values[2] : 0.0;
      // Turns about (cx, cy): the rightmost map acts first and moves the centre to the origin,
      // then comes the turn, then the move back. rotate(90 10 0) leaves (10, 0) where it is and
      // takes (11, 0) to (10, 1).
      step = Affine{1, 0, 0, 1, cx, cy}.then(turn).then(Affine{1, 0, 0, 1, -cx, -cy});
    } else if ((name == "skewX" || name == "skewY") && n == 1) {
      const double slope = std::tan(values[0] * kPi / 180.0);
      if (!std::isfinite(slope)) return std::nullopt;
      (name == "skewX" ? step.c : step.b) = slope;
    } else if (name == "matrix" && n == 6) {
      step = {values[0], values[1], values[2], values[3], values[4], values[5]};
    } else {
      return std::nullopt;
    }
    // The function written last acts on the point first, so each new step goes in as the inner
    // map. "translate(10) scale(2)" takes x = 3 to 16.
    total = total.then(step);
    i = close + 1;
  }
}

// What a group hands down to its children.
struct Context {
  Affine transform;
  bool stroked = false;  // SVG's initial stroke is none
  double stroke_width = 1;
};

// Gathers the box in the root's user units. Once `unknown` is set the box may be partial and must
// not be used; the methods here keep going after setting it, and the caller is the one to check.
class Measure {
 public:
  Box box;
  bool unknown = false;  // something drawn whose extent cannot be known

  // Builds the context of an element from its parent's, without changing the parent, so that
  // siblings start from the same state. What the tag does not mention is kept from the parent,
  // apart from the transform, which adds to the parent's instead of replacing it.
  Context inherit(const Context& parent, std::string_view tag) {
    Context c = parent;
    if (const auto t = attribute(tag, "transform")) {
      const auto affine = parse_transform(*t);
      if (!affine) {
        unknown = true;
        return c;
      }
      // The parent's map stays on the outside: a point goes through the element's own transform
      // first and then through those of its groups, innermost to outermost.
      c.transform = parent.transform.then(*affine);
    }
    if (const auto stroke = property(tag, "stroke")) c.stroked = *stroke != "none";
    if (const auto width = property(tag, "stroke-width")) {
      // A width that does not read as a plain number makes the extent unknown, even while no
      // stroke is painted, because a child may inherit the width and turn the stroke on.
      const auto w = parse_number(*width);
      if (w) {
        c.stroke_width = std::fabs(*w);
      } else {
        unknown = true;
      }
    }
    return c;
  }

  void shape(std::string_view name, std::string_view tag, const Context& c) {
    // Half the stroke lies outside the outline. The width is scaled here because the growth is
    // added after the points are mapped to root units: a width of 2 under scale(3) grows the box
    // by 3 on each side. Under an uneven scale the larger factor serves both axes, so the box may
    // come out a little too large in one direction.
    const double grow = c.stroked ? c.transform.length(c.stroke_width) / 2.0 : 0.0;
    auto add = [&](double x, double y) {
      const double tx = c.transform.x(x, y), ty = c.transform.y(x, y);
      // A transform can carry a finite number past the double range.
      if (!std::isfinite(tx) || !std::isfinite(ty) || !std::isfinite(grow)) {
        unknown = true;
        return;
      }
      box.add(tx, ty, grow);
    };
    // A box in the shape's own units: all four corners, for a turned frame.
    auto add_box = [&](double x0, double y0, double x1, double y1) {
      add(x0, y0);
      add(x1, y0);
      add(x0, y1);
      add(x1, y1);
    };
    // An absent attribute quietly takes its fallback, while one that is present but unreadable
    // also marks the extent unknown; the fallback returned then only lets the shape finish.
    auto number = [&](std::string_view attr, double fallback) {
      const auto text = attribute(tag, attr);
      if (!text) return fallback;
      const auto v = parse_number(*text);
      if (!v) unknown = true;
      return v.value_or(fallback);
    };
    if (name == "path") {
      const auto d = attribute(tag, "d");
      // A path without "d" adds nothing and is no error. One that fails midway may already have
      // added points, which does no harm because the flag discards the whole box.
      if (d && !path(*d, add)) unknown = true;
    } else if (name == "circle" || name == "ellipse") {
      const double cx = number("cx", 0), cy = number("cy", 0);
      const double rx = name == "circle" ? number("r", 0) : number("rx", 0);
      const double ry = name == "circle" ? rx : number("ry", 0);
      // Mapping the corners keeps the shape covered under any turn, at the price of some slack: a
      // circle of radius 5 turned by 45 degrees counts as about 7.07 from its centre to each side.
      add_box(cx - rx, cy - ry, cx + rx, cy + ry);
    } else if (name == "rect") {
      const double x = number("x", 0), y = number("y", 0);
      add_box(x, y, x + number("width", 0), y + number("height", 0));
    } else if (name == "line") {
      add(number("x1", 0), number("y1", 0));
      add(number("x2", 0), number("y2", 0));
    } else if (name == "polyline" || name == "polygon") {
      const std::string_view points = attribute(tag, "points").value_or("");
      std::size_t pos = 0;
      while (!trim(points.substr(pos)).empty()) {
        const auto x = read_number(points, pos);
        // Skips the second read when the first failed, so the one test of y below covers both an
        // unreadable number and an odd count of them.
        const auto y = x ? read_number(points, pos) : std::nullopt;
        if (!y) {
          unknown = true;
          return;
        }
        add(*x, *y);
      }
    }
  }

 private:
  // Every end point, every curve control point (the curve lies in their
  // hull) and, for arcs, points along the arc itself.
  template <class Add>
  static bool path(std::string_view d, Add& add) {
    // Walks the path data with a current point (x, y) and the start of the current subpath.
    // `command` outlives its segment because path data may leave out a repeated letter: in "L1 1 2
    // 2" the second pair is another line. A false return means the data could not be read to its
    // end.
    std::size_t pos = 0;
    char command = 0;
    double x = 0, y = 0, start_x = 0, start_y = 0;
    while (true) {
      while (pos < d.size() && (is_space(d[pos]) || d[pos] == ',')) ++pos;
      if (pos >= d.size()) return true;
      if (std::isalpha(static_cast<unsigned char>(d[pos]))) {
        command = d[pos++];
        // Closing takes no numbers and only moves the current point back to the subpath's start,
        // which is in the box already. The move matters for a relative command that follows, which
        // counts from there.
        if (command == 'Z' || command == 'z') {
          x = start_x;
          y = start_y;
          continue;
        }
      } else if (command == 0 || command == 'Z' || command == 'z') {
        // A number needs a command to belong to, and there is none to repeat at the very beginning
        // or after a close.
        return false;
      }
      const bool relative = std::islower(static_cast<unsigned char>(command));
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
      auto next = [&]() { return read_number(d, pos); };
      // Relative pairs count from (x, y), which moves only once the segment is complete, so the
      // control points and the end of one curve all share the same origin. After "M10 10", "c1 0 2
      // 0 3 0" gives controls at (11, 10) and (12, 10) and ends at (13, 10).
      auto point = [&](double& px, double& py) {
        const auto a = next();
        const auto b = a ? next() : std::nullopt;
        if (!b) return false;
        px = *a + (relative ? x : 0.0);
        py = *b + (relative ? y : 0.0);
        return true;
      };
      double px = 0, py = 0;
      switch (upper) {
        case 'M':
        case 'L':
        case 'T':
          if (!point(px, py)) return false;
          // Only the first pair of a move sets the subpath's start. "m5 5 1 1" starts at (5, 5)
          // and then draws a relative line to (6, 6); a later close goes back to (5, 5).
          if (upper == 'M') {
            start_x = px;
            start_y = py;
            command = relative ? 'l' : 'L';  // further pairs are line segments
          }
          break;
        case 'H': {
          const auto v = next();
          if (!v) return false;
          px = *v + (relative ? x : 0.0);
          py = y;
          break;
        }
        case 'V': {
          const auto v = next();
          if (!v) return false;
          px = x;
          py = *v + (relative ? y : 0.0);
          break;
        }
        case 'C':
        case 'S':
        case 'Q': {
          const int controls = upper == 'C' ? 2 : 1;
          for (int i = 0; i < controls; ++i) {
            double cx = 0, cy = 0;
            if (!point(cx, cy)) return false;
            add(cx, cy);
          }
          if (!point(px, py)) return false;
          break;
        }
        case 'A': {
          // Each read depends on the one before, so the first failure empties the rest and testing
          // `sweep` covers all five. The two flags need their own reader since they may be written
          // without a separator: in "a5 5 0 0110 0" they are 0 and 1, and the end point is (10,
          // 0).
          const auto rx = next(), ry = rx ? next() : std::nullopt;
          const auto rotation = ry ? next() : std::nullopt;
          const auto large = rotation ? flag(d, pos) : std::nullopt;
          const auto sweep = large ? flag(d, pos) : std::nullopt;
          if (!sweep || !point(px, py)) return false;
          arc(x, y, std::fabs(*rx), std::fabs(*ry), *rotation, *large, *sweep, px, py, add);
          break;
        }
        default:
          return false;
      }
      add(px, py);  // the segment's start is the previous end, already in
      x = px;
      y = py;
    }
  }

  static std::optional<bool> flag(std::string_view d, std::size_t& pos) {
    while (pos < d.size() && (is_space(d[pos]) || d[pos] == ',')) ++pos;
    if (pos < d.size() && (d[pos] == '0' || d[pos] == '1')) return d[pos++] == '1';
    return std::nullopt;
  }

  // Points along an elliptical arc, converted from its end-point form to the
  // centre form (W3C SVG 1.1, appendix F.6.5).
  template <class Add>
  static void arc(double x1, double y1, double rx, double ry, double rotation_deg, bool large,
                  bool sweep, double x2, double y2, Add& add) {
    // Adds nothing here because the caller adds the end point itself, which is all a straight line
    // needs. The test also keeps zero radii out of the divisions below.
    if (rx == 0 || ry == 0 || (x1 == x2 && y1 == y2)) return;  // a straight segment
    const double phi = rotation_deg * kPi / 180.0;
    const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    const double dx = (x1 - x2) / 2.0, dy = (y1 - y2) / 2.0;
    const double x1p = cos_phi * dx + sin_phi * dy, y1p = -sin_phi * dx + cos_phi * dy;
    // Above 1, the radii are too small to span the two end points, and both grow by the same
    // factor until they just do. From (0, 0) to (10, 0) with radius 3, lambda is 25 / 9 and the
    // radius becomes 5.
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    // For radii that were just enlarged num is zero in theory and may round to slightly below it,
    // hence the max before the square root.
    const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
    // Two ellipses of the given radii pass through both end points, with centres on opposite sides
    // of the chord. The sign picks the one on which the large and sweep flags describe the same
    // arc.
    if (large == sweep) coef = -coef;
    const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
    const double cx = cos_phi * cxp - sin_phi * cyp + (x1 + x2) / 2.0;
    const double cy = sin_phi * cxp + cos_phi * cyp + (y1 + y2) / 2.0;
    const double a1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    const double a2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    // The difference of two atan2 results says nothing about the direction of travel, so a full
    // turn is added or taken off until its sign agrees with `sweep`. From 170 to -170 degrees it
    // is -340, which becomes 20 when sweeping.
    double span = a2 - a1;
    if (sweep && span < 0) span += 2 * kPi;
    if (!sweep && span > 0) span -= 2 * kPi;
    // Gives 63 points between the ends. Even on a nearly full turn neighbours are under 6 degrees
    // apart, so an extreme that falls between two of them is missed by about 0.1 % of the radius,
    // far less than the margin fit_view_box adds.
    constexpr int steps = 64;
    for (int i = 1; i < steps; ++i) {
      const double a = a1 + span * i / steps;
      const double ex = rx * std::cos(a), ey = ry * std::sin(a);
      add(cos_phi * ex - sin_phi * ey + cx, sin_phi * ex + cos_phi * ey + cy);
    }
  }
};

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// `from` is the position of the "<" and `to` the one just past the ">", so the span can be cut out
// and put back without touching its neighbours.
struct RootTag {
  std::size_t from = 0, to = 0;  // the opening tag's span
};

std::optional<RootTag> find_root(std::string_view svg) {
  std::size_t at = 0;
  while ((at = svg.find("<svg", at)) != std::string_view::npos) {
    // The next character must end the name, or a longer element name that merely begins with "svg"
    // would be taken for the root.
    const char after = at + 4 < svg.size() ? svg[at + 4] : '\0';
    if (is_space(after) || after == '>' || after == '/') {
      const std::size_t end = tag_end(svg, at);
      if (end == std::string_view::npos) return std::nullopt;
      return RootTag{at, end};
    }
    at += 4;
  }
  return std::nullopt;
}

std::string fixed4(double value) {
  std::string text = tools::fixed_decimal(value, 4);
  // A tiny negative value such as -0.00001 rounds to zero but keeps its sign in the text; the sign
  // is dropped so that zero has one spelling.
  if (text == "-0.0000") text.erase(0, 1);
  return text;
}

// A length attribute split into its number and unit ("3.0000mm" -> 3, "mm").
std::optional<std::pair<double, std::string_view>> length_attribute(std::string_view tag,
                                                                     std::string_view name) {
  const auto text = attribute(tag, name);
  if (!text) return std::nullopt;
  const std::string_view value = trim(*text);
  std::size_t pos = 0;
  const auto number = read_number(value, pos);
  if (!number) return std::nullopt;
  // May be empty, for a plain number in user units. Anything but letters or "%" after the number
  // means the value is not a simple length, and the caller then leaves the document alone.
  const std::string_view unit = value.substr(pos);
  for (char c : unit) {
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '%') return std::nullopt;
  }
  return std::pair{*number, unit};
}

// Replaces the value of `name` in the tag, which must hold it exactly once.
void set_attribute(std::string& tag, std::string_view name, std::string_view value) {
  const auto old = attribute(tag, name);
  if (!old) return;
  // The value is a view into `tag` itself, so the distance between the two pointers is its offset.
  // The replacement may change the length of the tag and makes earlier views into it stale.
  const std::size_t at = static_cast<std::size_t>(old->data() - tag.data());
  tag.replace(at, old->size(), value);
}

}  // namespace

std::optional<ViewBox> drawing_extent(std::string_view svg) {
  const auto root = find_root(svg);
  if (!root) return std::nullopt;
  Measure measure;
  std::vector<Context> stack;
  // The root's own transform and stroke form the bottom of the stack. The span is trimmed by one
  // character at each end to leave out the angle brackets.
  stack.push_back(measure.inherit(Context{}, svg.substr(root->from + 1, root->to - root->from - 2)));
  std::size_t hidden_depth = 0;  // inside defs, patterns, clip paths and the like
  std::size_t pos = root->to;
  while (!measure.unknown) {
    const std::size_t lt = svg.find('<', pos);
    if (lt == std::string_view::npos) break;
    // Comments, and CDATA sections below, are jumped over whole, since a "<" inside them opens no
    // element. If one never ends, the scan stops with what it has measured so far.
    if (svg.substr(lt, 4) == "<!--") {
      const std::size_t end = svg.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (svg.substr(lt, 9) == "<![CDATA[") {
      const std::size_t end = svg.find("]]>", lt + 9);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    const std::size_t end = tag_end(svg, lt);
    if (end == std::string_view::npos) break;
    pos = end;
    std::string_view tag = svg.substr(lt + 1, end - lt - 2);
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    const bool closing = tag[0] == '/';
    const bool self_closing = tag.back() == '/';
    // The slash has to go before the name is cut, because a name ends only at white space: "<g/>"
    // would otherwise be read as an element called "g/".
    if (self_closing) tag.remove_suffix(1);
    if (closing) tag.remove_prefix(1);
    std::size_t name_end = 0;
    while (name_end < tag.size() && !is_space(tag[name_end])) ++name_end;
    const std::string_view name = tag.substr(0, name_end);

    const bool container = one_of(name, {"g", "a", "switch"});
    const bool hiding = one_of(name, {"defs", "pattern", "clipPath", "mask", "marker", "symbol",
                                      "linearGradient", "radialGradient", "filter", "style",
                                      "title", "desc", "metadata"});
    // Groups inside a hidden element were never pushed, so their closing tags must not pop either.
    // The root's context always stays on the stack, which keeps back() valid even with surplus
    // closing tags.
    if (closing) {
      if (hiding && hidden_depth > 0) {
        --hidden_depth;
      } else if (container && hidden_depth == 0 && stack.size() > 1) {
        stack.pop_back();
      } else if (name == "svg" && hidden_depth == 0) {
        break;
      }
      continue;
    }
    if (hiding) {
      if (!self_closing) ++hidden_depth;
      continue;
    }
    // Comes before the tests below, so that text or an image inside a definition does not make the
    // extent unknown.
    if (hidden_depth > 0) continue;
    if (container) {
      Context c = measure.inherit(stack.back(), tag);
      if (!self_closing) stack.push_back(c);
    } else if (one_of(name, {"path", "circle", "ellipse", "rect", "line", "polyline", "polygon"})) {
      measure.shape(name, tag, measure.inherit(stack.back(), tag));
    } else if (one_of(name, {"text", "use", "image", "svg", "foreignObject", "tspan", "textPath"})) {
      measure.unknown = true;
    }
    // Anything else (animation, unknown elements) draws nothing of its own.
  }
  // An unmeasurable document and one that draws nothing give the same answer, so a caller cannot
  // tell them apart.
  if (measure.unknown || measure.box.empty()) return std::nullopt;
  const Box& b = measure.box;
  return ViewBox{b.min_x, b.min_y, b.max_x - b.min_x, b.max_y - b.min_y};
}

std::string fit_view_box(std::string_view svg, const ViewBox& drawing_box) {
  const auto root = find_root(svg);
  if (!root) return std::string(svg);
  std::string tag(svg.substr(root->from, root->to - root->from));
  const auto box_text = attribute(tag, "viewBox");
  if (!box_text) return std::string(svg);
  ViewBox old{};
  {
    std::size_t pos = 0;
    const auto x = read_number(*box_text, pos), y = x ? read_number(*box_text, pos) : std::nullopt;
    const auto w = y ? read_number(*box_text, pos) : std::nullopt;
    const auto h = w ? read_number(*box_text, pos) : std::nullopt;
    // Wants exactly four numbers and a positive size; the width and height are divisors further
    // down.
    if (!h || !trim(box_text->substr(pos)).empty() || *w <= 0 || *h <= 0) return std::string(svg);
    old = {*x, *y, *w, *h};
  }
  const auto width = length_attribute(tag, "width");
  const auto height = length_attribute(tag, "height");
  if (!width || !height || width->second == "%" || height->second == "%") return std::string(svg);
  const ViewBox* drawing = &drawing_box;

  // The margin is set in millimetres; user units are millimetres unless the
  // root's width says otherwise.
  const double units_per_mm = width->second == "mm" && width->first > 0 ? old.w / width->first : 1.0;
  const double margin =
      std::max(0.05 * std::max(drawing->w, drawing->h), 0.5 * units_per_mm);
  // Each side is held within the old view box, so the frame can only shrink. With an old box of 0
  // 0 100 100 and a drawing of 40 by 10 at (10, 20), the margin is 2 and the new box is 8 18 44
  // 14.
  const double left = std::max(old.x, drawing->x - margin);
  const double top = std::max(old.y, drawing->y - margin);
  const double right = std::min(old.x + old.w, drawing->x + drawing->w + margin);
  const double bottom = std::min(old.y + old.h, drawing->y + drawing->h + margin);
  // Happens when the drawing lies wholly outside the old view box; there is no sensible frame to
  // cut to.
  if (right <= left || bottom <= top) return std::string(svg);
  if (left - old.x < kUnchanged && top - old.y < kUnchanged &&
      old.x + old.w - right < kUnchanged && old.y + old.h - bottom < kUnchanged) {
    return std::string(svg);
  }

  const double w = right - left, h = bottom - top;
  // The units are views into `tag`, which the first rewrite moves.
  const std::string width_unit(width->second), height_unit(height->second);
  set_attribute(tag, "viewBox",
                fixed4(left) + " " + fixed4(top) + " " + fixed4(w) + " " + fixed4(h));
  // Width and height shrink by the same ratio as the view box, so the drawing keeps its printed
  // scale: 100mm for 100 units becomes 44.0000mm for 44.
  set_attribute(tag, "width", fixed4(width->first * w / old.w) + width_unit);
  set_attribute(tag, "height", fixed4(height->first * h / old.h) + height_unit);
  std::string out;
  out.reserve(svg.size() + 16);
  out.append(svg.substr(0, root->from));
  out.append(tag);
  out.append(svg.substr(root->to));
  return out;
}

}  // namespace vellix::theme

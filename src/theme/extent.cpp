#include "theme/extent.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "tools/decimal.hpp"

namespace vellix::theme {
namespace {

constexpr double kPi = 3.14159265358979323846;
// A re-framed side that moves in by less than this many user units stays put:
// the numbers are written with four decimals, and a shift below that would
// only rewrite a view box the drawing already fills.
constexpr double kUnchanged = 0.0001;

// Scale and offset only: the transforms plotters write on their groups.
struct Affine {
  double sx = 1, sy = 1, tx = 0, ty = 0;

  Affine then(const Affine& inner) const {
    return {sx * inner.sx, sy * inner.sy, sx * inner.tx + tx, sy * inner.ty + ty};
  }
  double x(double v) const { return sx * v + tx; }
  double y(double v) const { return sy * v + ty; }
  double length(double v) const { return v * std::max(std::fabs(sx), std::fabs(sy)); }
};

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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Reads one SVG number at `pos` (sign, digits, fraction, exponent), skipping
// the white space and one comma before it.
std::optional<double> read_number(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  if (pos < s.size() && s[pos] == ',') {
    ++pos;
    while (pos < s.size() && is_space(s[pos])) ++pos;
  }
  std::size_t end = pos;
  if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
  const std::size_t digits_from = end;
  while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  if (end < s.size() && s[end] == '.') {
    ++end;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
  }
  if (end == digits_from || (end == digits_from + 1 && s[digits_from] == '.')) return std::nullopt;
  if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    std::size_t exp = end + 1;
    if (exp < s.size() && (s[exp] == '+' || s[exp] == '-')) ++exp;
    if (exp < s.size() && std::isdigit(static_cast<unsigned char>(s[exp]))) {
      while (exp < s.size() && std::isdigit(static_cast<unsigned char>(s[exp]))) ++exp;
      end = exp;
    }
  }
  std::size_t from = pos;
  if (s[from] == '+') ++from;  // from_chars takes no plus sign
  double value = 0;
  const auto result = std::from_chars(s.data() + from, s.data() + end, value);
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  pos = end;
  return value;
}

std::optional<double> parse_number(std::string_view s) {
  std::size_t pos = 0;
  const auto value = read_number(trim(s), pos);
  if (!value || pos != trim(s).size()) return std::nullopt;
  return value;
}

// The value of attribute `name` in an opening tag's text, quotes honoured.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  std::size_t i = 0;
  while (i < tag.size() && !is_space(tag[i])) ++i;  // the element name
  while (i < tag.size()) {
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) ++i;
    const std::size_t name_from = i;
    while (i < tag.size() && tag[i] != '=' && !is_space(tag[i]) && tag[i] != '/') ++i;
    const std::string_view found = tag.substr(name_from, i - name_from);
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') {
      if (found.empty()) ++i;
      continue;
    }
    ++i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
    const char quote = tag[i];
    const std::size_t close = tag.find(quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (found == name) return tag.substr(i + 1, close - i - 1);
    i = close + 1;
  }
  return std::nullopt;
}

// A presentation property: the style declaration wins over the attribute.
std::optional<std::string_view> property(std::string_view tag, std::string_view name) {
  if (const auto style = attribute(tag, "style")) {
    std::optional<std::string_view> found;
    std::size_t i = 0;
    while (i < style->size()) {
      std::size_t end = style->find(';', i);
      if (end == std::string_view::npos) end = style->size();
      const std::string_view decl = style->substr(i, end - i);
      const std::size_t colon = decl.find(':');
      if (colon != std::string_view::npos && trim(decl.substr(0, colon)) == name) {
        found = trim(decl.substr(colon + 1));
      }
      i = end + 1;
    }
    if (found) return found;
  }
  return attribute(tag, name);
}

// Scale and translate functions only; anything else (rotation, skew) is a
// transform whose effect on the extent this does not follow.
std::optional<Affine> parse_transform(std::string_view text) {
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
    while (trim(args.substr(pos)).size() > 0) {
      const auto v = read_number(args, pos);
      if (!v || values.size() == 6) return std::nullopt;
      values.push_back(*v);
    }
    Affine step;
    if (name == "translate" && (values.size() == 1 || values.size() == 2)) {
      step.tx = values[0];
      step.ty = values.size() == 2 ? values[1] : 0.0;
    } else if (name == "scale" && (values.size() == 1 || values.size() == 2)) {
      step.sx = values[0];
      step.sy = values.size() == 2 ? values[1] : values[0];
    } else if (name == "matrix" && values.size() == 6 && values[1] == 0 && values[2] == 0) {
      step = {values[0], values[3], values[4], values[5]};
    } else {
      return std::nullopt;
    }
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

class Measure {
 public:
  Box box;
  bool unknown = false;  // something drawn whose extent cannot be known

  Context inherit(const Context& parent, std::string_view tag) {
    Context c = parent;
    if (const auto t = attribute(tag, "transform")) {
      const auto affine = parse_transform(*t);
      if (!affine) {
        unknown = true;
        return c;
      }
      c.transform = parent.transform.then(*affine);
    }
    if (const auto stroke = property(tag, "stroke")) c.stroked = *stroke != "none";
    if (const auto width = property(tag, "stroke-width")) {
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
    const double grow = c.stroked ? c.transform.length(c.stroke_width) / 2.0 : 0.0;
    auto add = [&](double x, double y, double extra = 0.0) {
      box.add(c.transform.x(x), c.transform.y(y), grow + extra);
    };
    auto number = [&](std::string_view attr, double fallback) {
      const auto text = attribute(tag, attr);
      if (!text) return fallback;
      const auto v = parse_number(*text);
      if (!v) unknown = true;
      return v.value_or(fallback);
    };
    if (name == "path") {
      const auto d = attribute(tag, "d");
      if (d && !path(*d, add)) unknown = true;
    } else if (name == "circle" || name == "ellipse") {
      const double cx = number("cx", 0), cy = number("cy", 0);
      const double rx = name == "circle" ? number("r", 0) : number("rx", 0);
      const double ry = name == "circle" ? rx : number("ry", 0);
      add(cx - rx, cy - ry);
      add(cx + rx, cy + ry);
    } else if (name == "rect") {
      const double x = number("x", 0), y = number("y", 0);
      add(x, y);
      add(x + number("width", 0), y + number("height", 0));
    } else if (name == "line") {
      add(number("x1", 0), number("y1", 0));
      add(number("x2", 0), number("y2", 0));
    } else if (name == "polyline" || name == "polygon") {
      const std::string_view points = attribute(tag, "points").value_or("");
      std::size_t pos = 0;
      while (!trim(points.substr(pos)).empty()) {
        const auto x = read_number(points, pos);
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
    std::size_t pos = 0;
    char command = 0;
    double x = 0, y = 0, start_x = 0, start_y = 0;
    while (true) {
      while (pos < d.size() && (is_space(d[pos]) || d[pos] == ',')) ++pos;
      if (pos >= d.size()) return true;
      if (std::isalpha(static_cast<unsigned char>(d[pos]))) {
        command = d[pos++];
        if (command == 'Z' || command == 'z') {
          x = start_x;
          y = start_y;
          continue;
        }
      } else if (command == 0 || command == 'Z' || command == 'z') {
        return false;
      }
      const bool relative = std::islower(static_cast<unsigned char>(command));
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
      auto next = [&]() { return read_number(d, pos); };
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
    if (rx == 0 || ry == 0 || (x1 == x2 && y1 == y2)) return;  // a straight segment
    const double phi = rotation_deg * kPi / 180.0;
    const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    const double dx = (x1 - x2) / 2.0, dy = (y1 - y2) / 2.0;
    const double x1p = cos_phi * dx + sin_phi * dy, y1p = -sin_phi * dx + cos_phi * dy;
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
      rx *= std::sqrt(lambda);
      ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
    if (large == sweep) coef = -coef;
    const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
    const double cx = cos_phi * cxp - sin_phi * cyp + (x1 + x2) / 2.0;
    const double cy = sin_phi * cxp + cos_phi * cyp + (y1 + y2) / 2.0;
    const double a1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
    const double a2 = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx);
    double span = a2 - a1;
    if (sweep && span < 0) span += 2 * kPi;
    if (!sweep && span > 0) span -= 2 * kPi;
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

// The end of the tag opening at `lt` (just past its ">"), quotes honoured, or
// npos when the text ends first.
std::size_t tag_end(std::string_view svg, std::size_t lt) {
  char quote = 0;
  for (std::size_t i = lt + 1; i < svg.size(); ++i) {
    const char c = svg[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

struct RootTag {
  std::size_t from = 0, to = 0;  // the opening tag's span
};

std::optional<RootTag> find_root(std::string_view svg) {
  std::size_t at = 0;
  while ((at = svg.find("<svg", at)) != std::string_view::npos) {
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
  const std::size_t at = static_cast<std::size_t>(old->data() - tag.data());
  tag.replace(at, old->size(), value);
}

}  // namespace

std::optional<ViewBox> drawing_extent(std::string_view svg) {
  const auto root = find_root(svg);
  if (!root) return std::nullopt;
  Measure measure;
  std::vector<Context> stack;
  stack.push_back(measure.inherit(Context{}, svg.substr(root->from + 1, root->to - root->from - 2)));
  std::size_t hidden_depth = 0;  // inside defs, patterns, clip paths and the like
  std::size_t pos = root->to;
  while (!measure.unknown) {
    const std::size_t lt = svg.find('<', pos);
    if (lt == std::string_view::npos) break;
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
    if (self_closing) tag.remove_suffix(1);
    if (closing) tag.remove_prefix(1);
    std::size_t name_end = 0;
    while (name_end < tag.size() && !is_space(tag[name_end])) ++name_end;
    const std::string_view name = tag.substr(0, name_end);

    const bool container = one_of(name, {"g", "a", "switch"});
    const bool hiding = one_of(name, {"defs", "pattern", "clipPath", "mask", "marker", "symbol",
                                      "linearGradient", "radialGradient", "filter", "style",
                                      "title", "desc", "metadata"});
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
  const double left = std::max(old.x, drawing->x - margin);
  const double top = std::max(old.y, drawing->y - margin);
  const double right = std::min(old.x + old.w, drawing->x + drawing->w + margin);
  const double bottom = std::min(old.y + old.h, drawing->y + drawing->h + margin);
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

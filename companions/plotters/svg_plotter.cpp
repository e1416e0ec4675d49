/*
 * Builds an SVG document by appending elements to one body string, which document() finally wraps
 * in a header and footer. Shapes carry no colour or width of their own; they inherit them from the
 * group opened by the latest set_pen, so the pen must be set before drawing. Written coordinates
 * are relative to the origin, while the extent collected alongside stays in sheet coordinates and
 * includes half the pen width.
 */
#include "svg_plotter.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace plotters {
namespace {

// `format` must take exactly one double. With four decimals, -0.00001 comes out as 0.0000, while
// -0.5 keeps its sign because it contains a digit other than zero.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  std::string s = buf;
  // A tiny negative value prints as "-0.0000"; KiCad never writes negative zero.
  if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string fmt6(double v) { return fmt("%.6f", v); }

std::string opacity_text(double opacity) { return opacity >= 1.0 ? "1" : fmt4(opacity); }

// Fill and stroke share the pen's one opacity, but full opacity is spelled 1.0000 for the fill and
// 1 for the stroke.
std::string style_text(const Pen& pen) {
  std::string s;
  if (pen.fill) {
    s += "fill:" + *pen.fill + "; fill-opacity:" + (pen.opacity >= 1.0 ? "1.0000" : fmt4(pen.opacity)) + "; ";
  } else {
    s += "fill:none; ";
  }
  s += "stroke:" + pen.stroke + "; stroke-width:" + fmt4(pen.width) + "; stroke-opacity:" +
       opacity_text(pen.opacity) + "; stroke-linecap:round; stroke-linejoin:round;";
  return s;
}

// Plots carry a creation date like KiCad's; SOURCE_DATE_EPOCH pins it for reproducible files.
std::string plot_date() {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    now = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
  }
  // The date is formatted in UTC, so a pinned epoch gives the same text in every time zone: 86400
  // gives 1970/01/02 00:00:00.
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::string fmt4(double v) { return fmt("%.4f", v); }

// Works byte by byte, which leaves UTF-8 intact because multi-byte characters contain no ASCII
// bytes. Both kinds of quote are escaped, so the result also fits inside an attribute.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  return out;
}

SvgPlotter::SvgPlotter(Vec2 origin, const StrokeFont& font) : origin_(origin), font_(font) {}

std::string SvgPlotter::xy(Vec2 p, char sep) const {
  return fmt4(p.x - origin_.x) + sep + fmt4(p.y - origin_.y);
}

// Widens by half of the current pen, so it must run while the pen that drew the points is still
// set.
void SvgPlotter::add_extent(const std::vector<Vec2>& pts) {
  for (const auto& p : pts) extent_.add(p, pen_.width / 2.0);
}

void SvgPlotter::set_pen(const Pen& pen) {
  // pen_set_ makes the first call open a group even when the requested pen equals the initial
  // pen_. After that, repeating the same pen adds nothing to the body.
  if (pen_set_ && pen == pen_) return;
  // The first change also closes the neutral group every plot starts with.
  body_ += "</g>\n<g style=\"" + style_text(pen) + "\">\n";
  // Exactly one group is open at any moment, since each change closes one and opens one.
  // document() relies on this when it writes a single closing tag.
  pen_ = pen;
  pen_set_ = true;
}

// Fewer than two points draw nothing and leave the extent untouched.
void SvgPlotter::polyline(const std::vector<Vec2>& pts) {
  if (pts.size() < 2) return;
  body_ += "<path d=\"M" + xy(pts[0], ' ') + "\n";
  for (std::size_t i = 1; i < pts.size(); ++i) body_ += "L" + xy(pts[i], ' ') + "\n";
  body_ += "\" />\n";
  add_extent(pts);
}

void SvgPlotter::polygon(const std::vector<Vec2>& pts) {
  // Two points still show as a line; polyline drops anything shorter.
  if (pts.size() < 3) {
    polyline(pts);
    return;
  }
  body_ += "<path style=\"fill-rule:evenodd;\" d=\"M " + xy(pts[0], ',');
  // Breaks the line before every eighth point; this affects only the layout of the file.
  for (std::size_t i = 1; i < pts.size(); ++i) body_ += (i % 8 == 0 ? "\n" : " ") + xy(pts[i], ',');
  body_ += " Z\" />\n";
  add_extent(pts);
}

void SvgPlotter::circle(Vec2 centre, double radius) {
  const Vec2 c = centre - origin_;
  body_ += "<circle cx=\"" + fmt4(c.x) + "\" cy=\"" + fmt4(c.y) + "\" r=\"" + fmt4(radius) + "\" /> \n";
  // Takes the sheet centre, not the shifted `c`, because the extent does not subtract the origin.
  extent_.add(centre, radius + pen_.width / 2.0);
}

// Takes any two opposite corners. With the origin at zero, (10,5) and (4,9) give x 4, y 5, width 6
// and height 4.
void SvgPlotter::rect(Vec2 a, Vec2 b) {
  const double x = std::min(a.x, b.x) - origin_.x, y = std::min(a.y, b.y) - origin_.y;
  body_ += "<rect x=\"" + fmt6(x) + "\" y=\"" + fmt6(y) + "\" width=\"" + fmt6(std::fabs(b.x - a.x)) +
           "\" height=\"" + fmt6(std::fabs(b.y - a.y)) + "\" rx=\"" + fmt6(0.0) + "\" />\n";
  add_extent({a, b});
}

void SvgPlotter::arc(Vec2 start, Vec2 mid, Vec2 end) {
  const auto p = arc_params(start, mid, end);
  // When the three points yield no arc parameters, they are joined by straight lines instead.
  if (!p) {
    polyline({start, mid, end});
    return;
  }
  if (pen_.fill) {  // a filled arc is a pie slice, as KiCad fills it
    auto pts = arc_points(start, mid, end);
    // Adding the centre as the last point makes the closing edges run along the two radii.
    pts.push_back(p->circle.centre);
    polygon(pts);
    return;
  }
  body_ += "<path d=\"M" + xy(start, ' ') + " A" + fmt4(p->circle.radius) + " " + fmt4(p->circle.radius) +
           " 0.0 " + (p->large ? "1" : "0") + " " + (p->sweep ? "1" : "0") + " " + xy(end, ' ') + "\" />\n";
  // An arc can bulge beyond its end points, so the extent is taken from points along the curve.
  add_extent(arc_points(start, mid, end));
}

void SvgPlotter::bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3) {
  // A filled curve is flattened into a polygon, while an unfilled one is written as a native cubic
  // and uses the flattened points just for its extent.
  if (pen_.fill) {
    polygon(bezier_points(p0, p1, p2, p3));
    return;
  }
  body_ += "<path d=\"M" + xy(p0, ',') + " C" + xy(p1, ',') + " " + xy(p2, ',') + " " + xy(p3, ',') + "\" />\n";
  add_extent(bezier_points(p0, p1, p2, p3));
}

// Writes the text twice: as a fully transparent text element and as the visible pen strokes. Both
// come from the same layout, so they share position and width.
void SvgPlotter::text(std::string_view text, Vec2 position, const TextStyle& style, const std::string& colour,
                      double opacity) {
  const TextLayout layout = font_.layout(text, position, style);
  if (layout.shown.empty()) return;
  // Without an explicit thickness the pen is an eighth of the text height, so 1.6 gives 0.2.
  const double thickness = style.thickness > 0.0 ? style.thickness : style.size_y / 8.0;
  // Replaces the current pen, so a shape drawn next inherits the text's colour and width unless
  // the caller sets its own pen first.
  set_pen(Pen{colour, thickness, std::nullopt, opacity});

  const char* anchor = style.h == HJustify::left ? "start" : style.h == HJustify::right ? "end" : "middle";
  const Vec2 a = layout.baseline_anchor - origin_;
  body_ += "<text x=\"" + fmt4(a.x) + "\" y=\"" + fmt4(a.y) + "\"\n";
  body_ += "textLength=\"" + fmt4(layout.width) + "\" font-size=\"" + fmt4(style.size_y) +
           "\" lengthAdjust=\"spacingAndGlyphs\"\ntext-anchor=\"" + anchor + "\"";
  if (style.angle_deg != 0.0) {
    // SVG turns clockwise for positive angles, whereas the style counts counter-clockwise, hence
    // the minus sign. The turn is about the anchor, which layout has already rotated into place.
    body_ += " transform=\"rotate(" + fmt4(-style.angle_deg) + " " + fmt4(a.x) + " " + fmt4(a.y) + ")\"";
  }
  body_ += " opacity=\"0\" stroke-opacity=\"0\">" + xml_escape(layout.shown) + "</text>\n";

  body_ += "<g class=\"stroked-text\"><desc>" + xml_escape(layout.shown) + "</desc>\n";
  // One path per pen segment: a longer path would enclose an area, and restyling that fills
  // stroked-text paths (as the thumbnail theme does) would then paint blobs into the glyphs.
  for (const auto& stroke : layout.strokes) {
    // A stroke of n points gives n - 1 separate paths, each repeating the end of the one before.
    for (std::size_t i = 1; i < stroke.size(); ++i) {
      body_ += "<path d=\"M" + xy(stroke[i - 1], ' ') + "\nL" + xy(stroke[i], ' ') + "\n\" />\n";
    }
    add_extent(stroke);
  }
  body_ += "</g>\n";
  // Text made up only of spaces also comes here, since it has width but no strokes.
  if (layout.strokes.empty()) {
    // Without glyphs (no font installed) the text still occupies its box.
    const double top = style.v == VJustify::top ? 0.0 : style.v == VJustify::center ? -0.5 : -1.0;
    const double left = style.h == HJustify::left ? 0.0 : style.h == HJustify::center ? -0.5 : -1.0;
    // Offsets are fractions of the text box: centred text 10 wide and 2 high has corners at 5
    // either side and 1 above and below. All four corners are added because a rotated box can
    // reach its limits at any of them.
    for (double u : {left, left + 1.0}) {
      for (double v : {top, top + 1.0}) {
        extent_.add(position + rotate_screen({u * layout.width, v * style.size_y}, style.angle_deg));
      }
    }
  }
}

std::string SvgPlotter::document(std::string_view file_name, std::string_view generator, Vec2 size) const {
  std::string out;
  out += "<?xml version=\"1.0\" standalone=\"no\"?>\n";
  out += " <!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \n";
  out += " \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\"> \n";
  out += "<svg\n  xmlns:svg=\"http://www.w3.org/2000/svg\"\n  xmlns=\"http://www.w3.org/2000/svg\"\n";
  out += "  xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n  version=\"1.1\"\n";
  // The viewBox repeats the size in millimetres, so one user unit is one millimetre and
  // coordinates need no scaling.
  out += "  width=\"" + fmt4(size.x) + "mm\" height=\"" + fmt4(size.y) + "mm\" viewBox=\"0.0000 0.0000 " +
         fmt4(size.x) + " " + fmt4(size.y) + "\">\n";
  out += "<title>SVG Image created as " + xml_escape(file_name) + " date " + plot_date() + " </title>\n";
  out += "  <desc>Image generated by " + xml_escape(generator) + " </desc>\n";
  out += "<g style=\"fill:#000000; fill-opacity:1.0000;stroke:#000000; stroke-opacity:1.0000; "
         "stroke-linecap:round; stroke-linejoin:round;\" transform=\"translate(0 0) scale(1 1)\">\n";
  out += body_;
  // Closes whichever group is still open: the last pen's, or the neutral one if no pen was ever
  // set.
  out += "</g> \n</svg>\n";
  return out;
}

}  // namespace plotters

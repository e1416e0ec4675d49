/*
 * Turns a symbol's text into the box its drawing fills and narrows a plotted SVG to that box.
 * symbol_points scans the block once per pattern and gathers points in library coordinates,
 * crop_box reduces them to one extent on the sheet with the margin added, and crop_svg_size writes
 * that box into the SVG's size attributes. Points come out grouped by pattern, not in file order,
 * which does no harm because crop_box looks only at minima and maxima.
 */
#include "render_sym/geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "theme/pattern.hpp"
#include "tools/decimal.hpp"

namespace vellix::render_sym {

namespace {

constexpr auto fixed = &tools::fixed_decimal;

using theme::FixedPattern;
using theme::Groups;
using theme::Scope;
using theme::number_runs;
using theme::read_decimal;
using theme::view;

// Where the wrapper schematic places the symbol, and the margin around it.
constexpr double kPlacement = 100;
constexpr double kMargin = 4;
constexpr double kDegreesToRadians = 0.017453292519943295;

// The leftmost match of `re` in `text`, or an empty view at the end of it.
std::string_view first_match(const RE2& re, std::string_view text) {
  // With no match this still points into `text`, at its end, so symbol_points can subtract data()
  // pointers and take an empty tail; a default view would break that arithmetic.
  std::string_view found = text.substr(text.size());
  theme::for_each_match(re, text, Scope::first,
                                [&](const Groups& g) { found = view(g[0]); });
  return found;
}

}  // namespace

std::vector<Point> symbol_points(std::string_view block) {
  static const FixedPattern xy(R"re(\(xy -?[0-9.]+ -?[0-9.]+\))re");
  static const FixedPattern start_end(R"re(\((?:start|end) -?[0-9.]+ -?[0-9.]+\))re");
  static const FixedPattern pin(
      R"re((?s)\(pin\b.*?\(at -?[0-9.]+ -?[0-9.]+ -?[0-9.]+\).*?\(length -?[0-9.]+\))re");
  static const FixedPattern pin_at(R"re(\(at -?[0-9.]+ -?[0-9.]+ -?[0-9.]+\))re");
  static const FixedPattern pin_length(R"re(\(length -?[0-9.]+\))re");

  std::vector<Point> points;
  auto collect_pair = [&](const Groups& g) {
    const auto numbers = number_runs(view(g[0]));
    if (numbers.size() != 2) return;
    const auto x = read_decimal(numbers[0]);
    const auto y = read_decimal(numbers[1]);
    if (x && y) points.push_back({*x, *y});
  };
  theme::for_each_match(xy.re(), block, Scope::every, collect_pair);
  theme::for_each_match(start_end.re(), block, Scope::every, collect_pair);
  theme::for_each_match(pin.re(), block, Scope::every, [&](const Groups& g) {
    // The lazy gaps pair "(pin" with the first "(at" after it and that with
    // the first "(length" after it; find those two inside the match.
    const std::string_view match = view(g[0]);
    const std::string_view at = first_match(pin_at.re(), match.substr(4));
    // Both views lie in the same text, so the pointer difference is an offset into `match` itself
    // and already counts the four characters of "(pin" skipped above.
    const std::size_t at_end = static_cast<std::size_t>(at.data() - match.data()) + at.size();
    const std::string_view length = first_match(pin_length.re(), match.substr(at_end));
    const auto position = number_runs(at);
    const auto length_number = number_runs(length);
    if (position.size() != 3 || length_number.size() != 1) return;
    const auto x = read_decimal(position[0]);
    const auto y = read_decimal(position[1]);
    const auto angle = read_decimal(position[2]);
    const auto pin_length_mm = read_decimal(length_number[0]);
    if (!x || !y || !angle || !pin_length_mm) return;
    const double theta = *angle * kDegreesToRadians;
    const double dx = *pin_length_mm * std::cos(theta);
    const double dy = *pin_length_mm * std::sin(theta);
    // Both ends: the result must not depend on which way the pin points.
    points.push_back({*x, *y});
    // For a pin at (5, 0) with angle 180 and length 2.54, dx is -2.54, so the ends are x = 2.46
    // and x = 7.54, both at y = 0 up to rounding.
    points.push_back({*x + dx, *y + dy});
    points.push_back({*x - dx, *y - dy});
  });
  return points;
}

std::optional<CropBox> crop_box(const std::vector<Point>& points) {
  if (points.empty()) return std::nullopt;
  double min_x = points.front().x, max_x = min_x;
  double min_y = points.front().y, max_y = min_y;
  for (const Point& p : points) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  // Library y points up, sheet y points down.
  const double xa = (min_x + kPlacement) - kMargin;
  const double xb = (max_x + kPlacement) + kMargin;
  // The flip makes the highest library y the top edge. Points spanning x -5..5 and y -2..7 give
  // left 91, top 100 - 7 - 4 = 89, width 18 and height 17.
  const double ya = (kPlacement - max_y) - kMargin;
  const double yb = (kPlacement - min_y) + kMargin;
  return CropBox{std::min(xa, xb), std::min(ya, yb), std::abs(xb - xa), std::abs(yb - ya)};
}

std::string crop_svg_size(std::string_view svg, const CropBox& box) {
  static const FixedPattern size_attributes(
      R"re(width="[^"]*mm" height="[^"]*mm" viewBox="[^"]*")re");
  return theme::replace_matches(
      size_attributes.re(), svg, Scope::first, [&](std::string& out, const Groups&) {
        // The viewBox takes the same width and height as the millimetre size, so one user unit
        // stays one millimetre and the drawing is cropped, not scaled.
        out += "width=\"" + fixed(box.width, 3) + "mm\" height=\"" + fixed(box.height, 3) +
               "mm\" viewBox=\"" + fixed(box.left, 4) + " " + fixed(box.top, 4) + " " +
               fixed(box.width, 4) + " " + fixed(box.height, 4) + "\"";
      });
}

}  // namespace vellix::render_sym

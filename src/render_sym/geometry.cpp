#include "render_sym/geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "theme/pattern.hpp"

namespace vellix::render_sym {

namespace {

using theme::detail::FixedPattern;
using theme::detail::Groups;
using theme::detail::Scope;
using theme::detail::read_decimal;
using theme::detail::view;

// Where the wrapper schematic places the symbol, and the margin around it.
constexpr double kPlacement = 100;
constexpr double kMargin = 4;
constexpr double kDegreesToRadians = 0.017453292519943295;

std::string fixed(double value, int decimals) {
  char buffer[512];  // the plain form of any double fits
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::vector<Point> symbol_points(std::string_view block) {
  static const FixedPattern xy(R"re(\(xy (-?[0-9.]+) (-?[0-9.]+)\))re");
  static const FixedPattern start_end(R"re(\((?:start|end) (-?[0-9.]+) (-?[0-9.]+)\))re");
  static const FixedPattern pin(
      R"re((?s)\(pin\b.*?\(at (-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+)\).*?\(length (-?[0-9.]+)\))re");

  std::vector<Point> points;
  auto collect_pairs = [&](const Groups& g) {
    const auto x = read_decimal(view(g[1]));
    const auto y = read_decimal(view(g[2]));
    if (x && y) points.push_back({*x, *y});
  };
  theme::detail::for_each_match(xy.re(), block, Scope::every, collect_pairs);
  theme::detail::for_each_match(start_end.re(), block, Scope::every, collect_pairs);
  theme::detail::for_each_match(pin.re(), block, Scope::every, [&](const Groups& g) {
    const auto x = read_decimal(view(g[1]));
    const auto y = read_decimal(view(g[2]));
    const auto angle = read_decimal(view(g[3]));
    const auto length = read_decimal(view(g[4]));
    if (!x || !y || !angle || !length) return;
    const double theta = *angle * kDegreesToRadians;
    const double dx = *length * std::cos(theta);
    const double dy = *length * std::sin(theta);
    // Both ends: the result must not depend on which way the pin points.
    points.push_back({*x, *y});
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
  const double ya = (kPlacement - max_y) - kMargin;
  const double yb = (kPlacement - min_y) + kMargin;
  return CropBox{std::min(xa, xb), std::min(ya, yb), std::abs(xb - xa), std::abs(yb - ya)};
}

std::string crop_svg_size(std::string_view svg, const CropBox& box) {
  static const FixedPattern size_attributes(
      R"re(width="[^"]*mm" height="[^"]*mm" viewBox="[^"]*")re");
  return theme::detail::replace_matches(
      size_attributes.re(), svg, Scope::first, [&](std::string& out, const Groups&) {
        out += "width=\"" + fixed(box.width, 3) + "mm\" height=\"" + fixed(box.height, 3) +
               "mm\" viewBox=\"" + fixed(box.left, 4) + " " + fixed(box.top, 4) + " " +
               fixed(box.width, 4) + " " + fixed(box.height, 4) + "\"";
      });
}

}  // namespace vellix::render_sym

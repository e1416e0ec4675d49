#pragma once
// Points, boxes and the arc arithmetic both plotters share. Sheet coordinates: mm, y down.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace plotters {

constexpr double kPi = 3.14159265358979323846;

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }
inline double length(Vec2 a) { return std::hypot(a.x, a.y); }

// Turns `p` by `degrees` counter-clockwise as seen on a y-down sheet, the sense in which
// KiCad's angles turn things.
inline Vec2 rotate_screen(Vec2 p, double degrees) {
  if (degrees == 0.0) return p;
  const double t = degrees * kPi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  return {p.x * c + p.y * s, -p.x * s + p.y * c};
}

struct BBox {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();

  bool empty() const { return min_x > max_x; }
  void add(Vec2 p, double grow = 0.0) {
    min_x = std::min(min_x, p.x - grow);
    min_y = std::min(min_y, p.y - grow);
    max_x = std::max(max_x, p.x + grow);
    max_y = std::max(max_y, p.y + grow);
  }
  double width() const { return empty() ? 0.0 : max_x - min_x; }
  double height() const { return empty() ? 0.0 : max_y - min_y; }
};

// The circle through three points, or nothing when they are collinear.
struct Circle {
  Vec2 centre;
  double radius = 0.0;
};
std::optional<Circle> circle_through(Vec2 a, Vec2 b, Vec2 c);

// An arc from `start` through `mid` to `end`, as SVG's arc flags want it.
struct ArcParams {
  Circle circle;
  bool large = false;
  bool sweep = false;  // SVG sweep-flag: true runs clockwise on a y-down sheet
  double start_angle = 0.0;  // radians, atan2 on the sheet
  double span = 0.0;         // radians, signed in the direction of travel
};
std::optional<ArcParams> arc_params(Vec2 start, Vec2 mid, Vec2 end);

// Points along an arc (both ends included), for outlines and extents.
std::vector<Vec2> arc_points(Vec2 start, Vec2 mid, Vec2 end, int segments = 24);

// Points along a cubic Bezier curve (both ends included).
std::vector<Vec2> bezier_points(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, int segments = 24);

}  // namespace plotters

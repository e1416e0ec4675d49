/*
 * Finds the circle through three points and builds the arc code on it: arc_params adds a start
 * angle, a signed span and the SVG flags, and arc_points samples them. Collinear input yields
 * nullopt from the first two and just the three given points from the third. Bezier sampling
 * stands apart and uses none of this.
 */
#include "geometry.hpp"

namespace plotters {

std::optional<Circle> circle_through(Vec2 a, Vec2 b, Vec2 c) {
  const double d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
  // d is four times the signed area of the triangle, so collinear or coincident points bring it to
  // about zero and the divisions below would blow up.
  if (std::fabs(d) < 1e-12) return std::nullopt;
  const double a2 = a.x * a.x + a.y * a.y;
  const double b2 = b.x * b.x + b.y * b.y;
  const double c2 = c.x * c.x + c.y * c.y;
  Circle out;
  out.centre.x = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
  out.centre.y = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
  out.radius = length(a - out.centre);
  return out;
}

std::optional<ArcParams> arc_params(Vec2 start, Vec2 mid, Vec2 end) {
  const auto circle = circle_through(start, mid, end);
  if (!circle) return std::nullopt;
  ArcParams p;
  p.circle = *circle;
  // The sign of the cross product gives the turn. (1,0), (0,1), (-1,0) gives u = (-1,1), v =
  // (-1,-1) and 2, so angles increase from 0 to pi.
  const Vec2 u = mid - start, v = end - mid;
  const bool increasing = (u.x * v.y - u.y * v.x) > 0.0;  // clockwise on a y-down sheet
  const double a0 = std::atan2(start.y - circle->centre.y, start.x - circle->centre.x);
  const double a1 = std::atan2(end.y - circle->centre.y, end.x - circle->centre.x);
  double span = increasing ? a1 - a0 : a0 - a1;
  while (span < 0.0) span += 2.0 * kPi;
  while (span >= 2.0 * kPi) span -= 2.0 * kPi;
  if (span == 0.0) span = 2.0 * kPi;  // start and end coincide: a full turn
  p.large = span > kPi;
  p.sweep = increasing;
  p.start_angle = a0;
  p.span = increasing ? span : -span;
  return p;
}

std::vector<Vec2> arc_points(Vec2 start, Vec2 mid, Vec2 end, int segments) {
  const auto p = arc_params(start, mid, end);
  if (!p) return {start, mid, end};
  std::vector<Vec2> out;
  for (int i = 0; i <= segments; ++i) {
    const double a = p->start_angle + p->span * i / segments;
    out.push_back({p->circle.centre.x + p->circle.radius * std::cos(a),
                   p->circle.centre.y + p->circle.radius * std::sin(a)});
  }
  // Rounding in cos and sin would leave the ends slightly off, so the exact inputs replace them
  // and joined outlines still meet.
  out.front() = start;
  out.back() = end;
  return out;
}

std::vector<Vec2> bezier_points(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, int segments) {
  std::vector<Vec2> out;
  for (int i = 0; i <= segments; ++i) {
    const double t = static_cast<double>(i) / segments, u = 1.0 - t;
    out.push_back(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t));
  }
  return out;
}

}  // namespace plotters

#include "raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tarnmesh {

Vec3 normalized(Vec3 v) {
  const double len = std::sqrt(dot(v, v));
  return len > 0 ? v * (1.0 / len) : Vec3{0, 0, 1};
}

namespace {

Mat3 rot_x(double a) {
  const double c = std::cos(a), s = std::sin(a);
  Mat3 r;
  r.m[1][1] = c; r.m[1][2] = -s;
  r.m[2][1] = s; r.m[2][2] = c;
  return r;
}

Mat3 rot_y(double a) {
  const double c = std::cos(a), s = std::sin(a);
  Mat3 r;
  r.m[0][0] = c; r.m[0][2] = s;
  r.m[2][0] = -s; r.m[2][2] = c;
  return r;
}

// Snap the tiny cos(pi/2) residues so quarter turns map axes exactly.
Mat3 snapped(Mat3 r) {
  for (auto& row : r.m)
    for (double& v : row)
      if (std::fabs(v) < 1e-12) v = 0;
  return r;
}

float to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float to_srgb(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

struct ViewVertex {
  double x, y;   // pixel coordinates in the supersampled frame
  double depth;  // larger is nearer to the eye
  Vec3 normal;   // in view space: x right, y up, z towards the eye
};

// One supersampled sample: depth, the face that won it, and what shading
// needs. Shading runs once per visible sample after all triangles are in.
struct Sample {
  double depth;
  std::uint32_t face;
  float nx, ny, nz;  // view-space normal, facing the eye
  float r, g, b;     // linear base colour
};

// x^40 without pow(): the specular term is evaluated per visible sample.
double pow40(double x) {
  const double x2 = x * x, x4 = x2 * x2, x8 = x4 * x4, x16 = x8 * x8, x32 = x16 * x16;
  return x32 * x8;
}

// Linear to 8-bit sRGB through a table: one pow() per entry, not per pixel.
std::uint8_t encode_srgb(float linear) {
  static const auto table = [] {
    std::array<std::uint8_t, 4097> t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i] = static_cast<std::uint8_t>(std::lround(to_srgb(static_cast<float>(i) / 4096.0f) * 255));
    }
    return t;
  }();
  const float c = std::clamp(linear, 0.0f, 1.0f);
  return table[static_cast<std::size_t>(c * 4096.0f + 0.5f)];
}

constexpr std::uint32_t kNoFace = std::numeric_limits<std::uint32_t>::max();

// Shading: ambient share, and a lift of the base colour (linear) so that a
// near-black body still reads against the near-black canvas; a colour well
// above the floor keeps nearly all of itself.
constexpr double kAmbient = 0.28;
constexpr float kLiftFloor = 0.05f;
// Outline: a light grey (linear) mixed in at this share.
constexpr float kEdgeLinear = 0.42f;
constexpr float kEdgeMix = 0.55f;
// Neighbouring faces meet at a crease when their normals part by more than
// about 30 degrees.
constexpr double kCreaseCos = 0.866;

float lifted(float linear) { return kLiftFloor + linear * (1.0f - kLiftFloor); }

// A face boundary worth a line: a crease, or one face standing in front of
// another (a depth step larger than `depth_gap`).
bool is_edge(const Sample& a, const Sample& b, double depth_gap) {
  const double d = static_cast<double>(a.nx) * b.nx + static_cast<double>(a.ny) * b.ny +
                   static_cast<double>(a.nz) * b.nz;
  const double la = std::sqrt(static_cast<double>(a.nx) * a.nx + a.ny * a.ny + a.nz * a.nz);
  const double lb = std::sqrt(static_cast<double>(b.nx) * b.nx + b.ny * b.ny + b.nz * b.nz);
  if (la > 0 && lb > 0 && d / (la * lb) < kCreaseCos) return true;
  return std::fabs(a.depth - b.depth) > depth_gap;
}

}  // namespace

std::optional<Mat3> orientation_for(std::string_view up_axis) {
  constexpr double pi = 3.14159265358979323846;
  if (up_axis == "asIs") return Mat3{};
  if (up_axis == "zDown") return snapped(rot_x(pi));
  if (up_axis == "yUp") return snapped(rot_x(pi / 2));
  if (up_axis == "yDown") return snapped(rot_x(-pi / 2));
  if (up_axis == "xUp") return snapped(rot_y(-pi / 2));
  if (up_axis == "xDown") return snapped(rot_y(pi / 2));
  return std::nullopt;
}

Image render_iso(const Mesh& mesh, const Mat3& orientation, const RenderOptions& options) {
  const int ss = std::max(1, options.supersample);
  const int W = options.width * ss;
  const int H = options.height * ss;

  // Isometric camera for a Z-up world, looking from (+x, -y, +z) like the
  // usual CAD "axo right" view.
  const Vec3 eye = normalized({1, -1, 1});
  const Vec3 right = normalized(cross(eye * -1.0, {0, 0, 1}));
  const Vec3 up = cross(right, eye * -1.0);

  std::vector<ViewVertex> verts(mesh.positions.size());
  double min_x = std::numeric_limits<double>::max(), max_x = -min_x;
  double min_y = min_x, max_y = -min_x;
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    const Vec3 p = orientation.apply(mesh.positions[i]);
    const Vec3 n = orientation.apply(mesh.normals[i]);
    ViewVertex& v = verts[i];
    v.x = dot(p, right);
    v.y = dot(p, up);
    v.depth = dot(p, eye);
    v.normal = normalized({dot(n, right), dot(n, up), dot(n, eye)});
    min_x = std::min(min_x, v.x); max_x = std::max(max_x, v.x);
    min_y = std::min(min_y, v.y); max_y = std::max(max_y, v.y);
  }

  const Rgb bg = options.background;
  const float bg_r = to_linear(bg.r), bg_g = to_linear(bg.g), bg_b = to_linear(bg.b);
  const Sample empty{-std::numeric_limits<double>::max(), kNoFace, 0, 0, 1, bg_r, bg_g, bg_b};
  std::vector<Sample> frame(static_cast<std::size_t>(W) * H, empty);

  if (!verts.empty() && !mesh.triangles.empty()) {
    const double margin = 0.08;
    const double span_x = std::max(max_x - min_x, 1e-9);
    const double span_y = std::max(max_y - min_y, 1e-9);
    const double scale =
        std::min(W * (1 - 2 * margin) / span_x, H * (1 - 2 * margin) / span_y);
    const double cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2;
    // Depth steps below a few pixels are one surface curving, not an edge.
    const double depth_gap = 3.0 * ss / scale;
    for (ViewVertex& v : verts) {
      v.x = W / 2.0 + (v.x - cx) * scale;
      v.y = H / 2.0 - (v.y - cy) * scale;  // image rows grow downwards
    }

    for (const Triangle& t : mesh.triangles) {
      const ViewVertex& a = verts[t.v[0]];
      const ViewVertex& b = verts[t.v[1]];
      const ViewVertex& c = verts[t.v[2]];
      const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      if (std::fabs(area) < 1e-12) continue;
      const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
      const int x1 = std::min(W - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
      const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
      const int y1 = std::min(H - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
      const float lr = to_linear(t.color.r), lg = to_linear(t.color.g), lb = to_linear(t.color.b);
      for (int py = y0; py <= y1; ++py) {
        for (int px = x0; px <= x1; ++px) {
          const double sx = px + 0.5, sy = py + 0.5;
          double w0 = ((b.x - sx) * (c.y - sy) - (b.y - sy) * (c.x - sx)) / area;
          double w1 = ((c.x - sx) * (a.y - sy) - (c.y - sy) * (a.x - sx)) / area;
          double w2 = 1 - w0 - w1;
          if (w0 < 0 || w1 < 0 || w2 < 0) continue;
          const double depth = w0 * a.depth + w1 * b.depth + w2 * c.depth;
          Sample& s = frame[static_cast<std::size_t>(py) * W + px];
          if (depth <= s.depth) continue;
          Vec3 n = a.normal * w0 + b.normal * w1 + c.normal * w2;
          if (n.z < 0) n = n * -1.0;  // seen from behind: light the side we see
          s = {depth, t.face, static_cast<float>(n.x), static_cast<float>(n.y),
               static_cast<float>(n.z), lr, lg, lb};
        }
      }
    }

    // Key light from the upper left in front, a weak fill from the right.
    const Vec3 key = normalized({-0.45, 0.65, 0.62});
    const Vec3 fill = normalized({0.8, -0.2, 0.55});
    const Vec3 half = normalized(key + Vec3{0, 0, 1});
    for (Sample& s : frame) {
      if (s.face == kNoFace) continue;
      const Vec3 n = normalized({s.nx, s.ny, s.nz});
      const double diffuse = std::max(0.0, dot(n, key));
      const double fill_d = std::max(0.0, dot(n, fill));
      const double specular = pow40(std::max(0.0, dot(n, half)));
      const float k = static_cast<float>(kAmbient + 0.78 * diffuse + 0.18 * fill_d);
      const float sp = static_cast<float>(0.22 * specular);
      s.r = lifted(s.r) * k + sp;
      s.g = lifted(s.g) * k + sp;
      s.b = lifted(s.b) * k + sp;
    }

    // Outline the silhouette and the creases in a light line: on the dark
    // canvas a black package is otherwise a featureless slab, and a dark
    // line on a dark body shows nothing.
    const int reach = std::max(1, ss - 1);
    std::vector<std::uint8_t> edge(frame.size(), 0);
    for (int py = 0; py < H; ++py) {
      for (int px = 0; px < W; ++px) {
        const std::size_t here = static_cast<std::size_t>(py) * W + px;
        const Sample& s = frame[here];
        for (int d = 1; d <= reach && !edge[here]; ++d) {
          const int nx[4] = {px + d, px, px - d, px};
          const int ny[4] = {py, py + d, py, py - d};
          for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H) continue;
            const Sample& o = frame[static_cast<std::size_t>(ny[k]) * W + nx[k]];
            if (s.face == kNoFace || o.face == kNoFace) {
              // The silhouette is drawn on the body's side only.
              if (s.face != kNoFace) edge[here] = 1;
            } else if (o.face != s.face && is_edge(s, o, depth_gap)) {
              edge[here] = 1;
            }
          }
        }
      }
    }
    for (std::size_t i = 0; i < frame.size(); ++i) {
      if (!edge[i]) continue;
      frame[i].r += (kEdgeLinear - frame[i].r) * kEdgeMix;
      frame[i].g += (kEdgeLinear - frame[i].g) * kEdgeMix;
      frame[i].b += (kEdgeLinear - frame[i].b) * kEdgeMix;
    }
  }

  Image img;
  img.width = options.width;
  img.height = options.height;
  img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3);
  const float inv = 1.0f / static_cast<float>(ss * ss);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      float r = 0, g = 0, b = 0;
      for (int j = 0; j < ss; ++j) {
        for (int i = 0; i < ss; ++i) {
          const Sample& s = frame[static_cast<std::size_t>(y * ss + j) * W + (x * ss + i)];
          r += s.r; g += s.g; b += s.b;
        }
      }
      std::uint8_t* out = &img.rgb[(static_cast<std::size_t>(y) * img.width + x) * 3];
      out[0] = encode_srgb(r * inv);
      out[1] = encode_srgb(g * inv);
      out[2] = encode_srgb(b * inv);
    }
  }
  return img;
}

}  // namespace tarnmesh

#pragma once
// Software renderer for the thumbnails: orthographic isometric view, z-buffer,
// Lambert + a little specular over a lifted base colour, light silhouette and
// crease outlines, supersampled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh.hpp"

namespace tarnmesh {

// Row-major 3x3 rotation applied to the model before viewing.
struct Mat3 {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vec3 apply(Vec3 v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z,
            m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
  }
};

// The rotation that brings the named axis up (asIs, zDown, yUp, yDown, xUp,
// xDown); nullopt for any other name.
std::optional<Mat3> orientation_for(std::string_view up_axis);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3
};

struct RenderOptions {
  int width = 320;
  int height = 240;
  int supersample = 3;
  Rgb background{0x0d / 255.0f, 0x11 / 255.0f, 0x17 / 255.0f};
};

Image render_iso(const Mesh& mesh, const Mat3& orientation, const RenderOptions& options);

}  // namespace tarnmesh

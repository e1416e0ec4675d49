#pragma once
// Triangle soup handed from the STEP reader to the rasteriser. Kept free of
// OCCT types so the rasteriser and its image writer stay plain C++.

#include <array>
#include <cstdint>
#include <vector>

namespace tarnmesh {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalized(Vec3 v);

// Colour in sRGB, each channel 0..1.
struct Rgb {
  float r = 0, g = 0, b = 0;
};

struct Triangle {
  std::array<std::uint32_t, 3> v{};  // indices into Mesh::positions/normals
  std::uint32_t face = 0;            // B-rep face the triangle came from
  Rgb color;
};

struct Mesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  // one per position, already facing outwards
  std::vector<Triangle> triangles;
};

}  // namespace tarnmesh

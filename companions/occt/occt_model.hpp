#pragma once
// Reading STEP models with OCCT: the exact features of a file and a coloured
// triangle mesh for rendering. Every call takes one process-wide lock, since
// OCCT's STEP reader is not safe to run in two threads at once.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "mesh.hpp"

namespace tarnmesh {

// Quiets OCCT's console output and installs its signal-to-exception handling;
// call once at program start, before any other thread exists.
void init_occt();

// A version text such as "7.6.3".
std::string occt_version();

struct Features {
  std::array<std::array<double, 2>, 3> bbox_mm{};  // x, y, z: min, max
  std::size_t roots = 0;
  std::size_t solids = 0;
  std::size_t shells = 0;
  std::size_t faces = 0;
  std::size_t edges = 0;
  double volume_mm3 = 0;
  double area_mm2 = 0;
  std::vector<std::string> colors;  // "#rrggbb", as stored in the file
};

// Returns false with `error` set when the file cannot be read or holds no
// geometry.
bool read_features(const std::string& path, Features& out, std::string& error);

// Reads STEP text held in memory and tessellates it.
bool read_mesh(const std::string& step_bytes, Mesh& out, std::string& error);

}  // namespace tarnmesh

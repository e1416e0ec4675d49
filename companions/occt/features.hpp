#pragma once
// The exact features of a STEP model and the features file written from them.
// Kept free of OCCT so the converter's cache can check and serve a file
// without loading a model.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tarnmesh {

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

// The features file, byte for byte as `tarnmesh features` writes it.
std::string features_text(const Features& f);

// True when `text` is exactly what features_text writes for some features:
// the check a cached file passes before it is handed out again.
bool is_features_text(const std::string& text);

}  // namespace tarnmesh

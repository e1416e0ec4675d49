#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "raster.hpp"

namespace tarnmesh {

// Encodes an RGB image as PNG bytes; false (with `error` set) if libpng fails.
bool encode_png(const Image& image, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace tarnmesh

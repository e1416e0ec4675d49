#pragma once
// The 3D thumbnails: six orientation PNGs from the render service, then the
// features file from the local tarnmesh converter when it is missing.

#include <filesystem>

#include "library/layout.hpp"
#include "tools/error.hpp"
#include "tools/service.hpp"

namespace vellix::render_3d {

inline constexpr unsigned image_width = 320;
inline constexpr unsigned image_height = 240;

struct Render3dOptions {
  tools::PollPolicy poll;  // how long each image's job may stay queued
};

// Writes the six medium-size iso PNGs, one service job at a time. Every
// orientation is tried; the first failure is the one returned. The error's
// outermost message is the one to show.
tools::Status render_3d(const library::ChipDir& chip);
tools::Status render_3d(const library::ChipDir& chip, const Render3dOptions& options);

// "{dir}/{mpn}-features.json", written only by the tarnmesh converter.
std::filesystem::path features_path(const library::ChipDir& chip);

}  // namespace vellix::render_3d

#pragma once
// The 3D thumbnails: six orientation PNGs from the render service, then the
// features file from the local tarnmesh converter when it is missing.

#include <filesystem>

#include "chip/layout.hpp"
#include "tools/error.hpp"
#include "tools/service.hpp"

namespace vellix::render_3d {

struct Render3dOptions {
  tools::PollPolicy poll;  // how long each image's job may stay queued
};

// Writes the six medium-size iso PNGs, one service job at a time. Every
// orientation is tried; the first failure is the one returned. The error's
// outermost message is the one to show.
tools::Status render_3d(const chip::ChipDir& chip);
tools::Status render_3d(const chip::ChipDir& chip, const Render3dOptions& options);

}  // namespace vellix::render_3d

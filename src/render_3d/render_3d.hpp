#pragma once
// The 3D thumbnails: six orientation PNGs from the render service, then the
// features file from the local tarnmesh converter when it is missing.

#include "library/layout.hpp"
#include "tools/error.hpp"

namespace vellix::render_3d {

// Writes the six medium-size iso PNGs. The error's outermost message is the one to show.
tools::Status render_3d(const library::ChipDir& chip);

}  // namespace vellix::render_3d

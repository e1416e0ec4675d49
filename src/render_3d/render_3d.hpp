#pragma once
// The 3D thumbnails: six orientation PNGs from the render service, then the
// features file from the local tarnmesh converter when it is missing.

#include <filesystem>
#include <functional>

#include "chip/layout.hpp"
#include "tools/error.hpp"
#include "tools/files.hpp"
#include "tools/service.hpp"
#include "tools/slots.hpp"

namespace vellix::render_3d {

struct Render3dOptions {
  tools::PollPolicy poll;  // how long each image's job may stay queued
  // How many of the six requests may be out at once for this chip (1: one
  // after another, in orientation order).
  unsigned concurrency = 1;
  // When set, every request also holds one of these places while it is out,
  // so that several chips together stay within one bound.
  tools::Slots* slots = nullptr;
  // The STEP file as the caller already read it; when null, render_3d reads
  // it itself. Either way all six requests upload the same bytes.
  const tools::FileRead* step = nullptr;
  // Told after each image's request has ended, successful or not; may be
  // called from several threads.
  std::function<void()> image_done;
};

// Writes the six medium-size iso PNGs. Every orientation is tried; the
// failure reported is that of the first orientation (in the fixed order) that
// failed, whichever finished first. The error's outermost message is the one
// to show.
tools::Status render_3d(const chip::ChipDir& chip);
tools::Status render_3d(const chip::ChipDir& chip, const Render3dOptions& options);

}  // namespace vellix::render_3d

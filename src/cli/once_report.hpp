#pragma once
// The one-line JSON report `once` prints for a calling program or assistant.

#include <optional>
#include <string>
#include <vector>

#include "library/render_chip.hpp"
#include "manifest/manifest.hpp"

namespace vellix::cli {

// Ready-made follow-up commands. `reopened` tells whether the chip could be
// opened again after the render (the manifest is known).
std::vector<std::string> once_next_steps(const library::RenderOutcome& outcome, bool reopened);

// Compact JSON, members sorted by name at every depth (the manifest too), no
// trailing line feed. A missing manifest is written as null.
std::string once_report(const library::RenderOutcome& outcome,
                        const std::optional<manifest::Manifest>& manifest);

}  // namespace vellix::cli

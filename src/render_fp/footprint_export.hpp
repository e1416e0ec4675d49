#pragma once
// The footprint thumbnail: the authoritative SVG or a kicad-cli export,
// restyled onto the dark canvas -> "{mpn}-footprint.svg".

#include <filesystem>

#include "library/layout.hpp"
#include "tools/error.hpp"

namespace vellix::render_fp {

std::filesystem::path authoritative_svg_path(const library::ChipDir& chip);

// Writes footprint_svg_path(chip). The error's outermost message is the one to show.
tools::Status render_footprint(const library::ChipDir& chip);

}  // namespace vellix::render_fp

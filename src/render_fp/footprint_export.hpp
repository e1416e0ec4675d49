#pragma once
// The footprint thumbnail: the authoritative SVG or a kicad-cli export,
// restyled onto the dark canvas -> "{mpn}-footprint.svg".

#include <filesystem>

#include "chip/layout.hpp"
#include "tools/error.hpp"
#include "tools/files.hpp"

namespace vellix::render_fp {

// Writes footprint_svg_path(chip), from authoritative_footprint_path(chip)
// when that is a file, else from a kicad-cli export of the footprint (given
// as `source` when the caller has already read it). The error's outermost
// message is the one to show.
tools::Status render_footprint(const chip::ChipDir& chip, const tools::FileRead* source = nullptr);

}  // namespace vellix::render_fp

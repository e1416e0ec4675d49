#pragma once
// The check's file side: reads one chip's symbol, footprint and measured
// model (each within the size limits of tools/limits.hpp), hands them to the
// pure check, and puts the fit picture beside the other thumbnails.

#include <filesystem>
#include <optional>

#include "check/check.hpp"
#include "chip/layout.hpp"
#include "tools/error.hpp"

namespace vellix::library {

struct ChipCheck {
  check::Report report;
  std::filesystem::path fit_svg;              // where the picture went
  std::optional<tools::ErrorChain> fit_error;  // the picture could not be written
};

// Failure (the chip cannot be checked): "no .kicad_mod in {dir}", or
// "{file}: {why}" for a source that cannot be read or parsed.
tools::Result<ChipCheck> check_chip(const chip::ChipDir& chip);

}  // namespace vellix::library

#include "render_fp/footprint_export.hpp"

// Placeholder until the footprint exporter lands.
namespace vellix::render_fp {

std::filesystem::path authoritative_svg_path(const library::ChipDir& chip) {
  return chip.dir / (chip.mpn + "-footprint.authoritative.svg");
}
tools::Status render_footprint(const library::ChipDir&) {
  return tools::ErrorChain("footprint rendering is not built yet");
}

}  // namespace vellix::render_fp

/*
 * Keeps the facts that differ between the kinds in one table, read by Kind through info() and by
 * name through parse_kind. kind_inputs and kind_outputs follow a row's pointers to get the paths
 * for one chip, and add what the table does not hold: a second input for fp and several outputs
 * for 3D.
 */
#include "chip/kind.hpp"

namespace fs = std::filesystem;

namespace vellix::chip {
namespace {

fs::path three_d_output_path(const ChipDir& chip) {
  return iso_png_path(chip, Orientation::asIs, PngSize::md);
}

// Indexed by Kind.
const KindInfo kKinds[kind_count] = {
    {"sym", "sym  ", &ChipDir::symbol_source, {"kicad_sym", nullptr}, &symbol_svg_path,
     "sym  skipped: no .kicad_sym", "no .kicad_sym in chip dir"},
    {"fp", "fp   ", &ChipDir::footprint_source, {"kicad_mod", nullptr}, &footprint_svg_path,
     "fp   skipped: no .kicad_mod", "no .kicad_mod in chip dir"},
    {"3d", "3d   ", &ChipDir::step_source, {"step", "stp"}, &three_d_output_path,
     "3d   skipped: no .step", "no .step in chip dir"},
};

}  // namespace

const KindInfo& info(Kind k) { return kKinds[static_cast<std::size_t>(k)]; }

std::optional<Kind> parse_kind(std::string_view name) {
  for (Kind k : all_kinds) {
    if (name == info(k).name) return k;
  }
  return std::nullopt;
}

std::vector<fs::path> kind_inputs(const ChipDir& chip, Kind k) {
  std::vector<fs::path> files;
  const auto& source = chip.*info(k).source;
  if (!source) return files;
  files.push_back(*source);
  // The drawing is an input only next to a .kicad_mod; without that source the function has
  // already returned an empty list.
  if (k == Kind::fp) {
    fs::path drawing = authoritative_footprint_path(chip);
    if (is_regular(chip, drawing)) files.push_back(std::move(drawing));
  }
  return files;
}

std::vector<fs::path> kind_outputs(const ChipDir& chip, Kind k) {
  // For 3D the row's output_path names just the as-is picture, so the md picture of each
  // orientation is listed here instead.
  if (k != Kind::three_d) return {info(k).output_path(chip)};
  std::vector<fs::path> files;
  for (Orientation o : all_orientations) files.push_back(iso_png_path(chip, o, PngSize::md));
  return files;
}

}  // namespace vellix::chip

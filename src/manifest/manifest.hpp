#pragma once
// The per-chip manifest "{mpn}-thumbs.json": which thumbnails exist on disk
// right now, their sizes, the 3D model's bounding box, the palette and hints
// for whoever consumes the thumbnails.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "chip/layout.hpp"
#include "tools/error.hpp"
#include "tools/utc_time.hpp"

namespace vellix::manifest {

inline constexpr const char* generated_by = "vellix";

struct FullFidelity {
  std::string tool;
  std::string command;
  std::string description;
};

struct SvgThumb {  // "format" is always "svg"
  std::string path;  // file name only
  std::uint64_t size_bytes = 0;
  FullFidelity full_fidelity;
};

struct PngEntry {
  std::string path;  // file name only
  unsigned width = 0;
  unsigned height = 0;
  std::uint64_t size_bytes = 0;
};

// Indexed by PngSize code: sm, md, lg.
using SizeSet = std::array<std::optional<PngEntry>, 3>;

struct OrientationEntry {
  std::string label;
  std::string rotation;
  SizeSet sizes;
};

// One [low, high] pair per axis, in the order x, y, z.
using BBox = std::array<std::array<double, 2>, 3>;

struct ThreeDThumb {  // "format" is always "png", "pose" always "iso"
  SizeSet iso;        // a copy of the asIs sizes
  std::array<OrientationEntry, 6> orientations;  // indexed by Orientation code
  std::optional<BBox> bbox_mm;
  std::optional<BBox> bbox_mils;
  FullFidelity full_fidelity;
};

struct Thumbnails {
  std::optional<SvgThumb> symbol;
  std::optional<SvgThumb> footprint;
  std::optional<ThreeDThumb> three_d;
};

struct Manifest {
  std::string mpn;
  std::string generated_at_iso;
  Thumbnails thumbnails;
  std::vector<std::string> hints;
};

// Probes the chip's output files and reads its features file; never fails.
Manifest build_manifest(const chip::ChipDir& chip);
// The same with the clock reading supplied by the caller.
Manifest build_manifest(const chip::ChipDir& chip, std::chrono::system_clock::time_point now);

// Builds the manifest and writes it pretty to `dir`/"{mpn}-thumbs.json";
// returns that path, or the system error of the failed write.
tools::Result<std::filesystem::path> write_manifest(const chip::ChipDir& chip);
tools::Result<std::filesystem::path> write_manifest(const chip::ChipDir& chip,
                                                    std::chrono::system_clock::time_point now);
// Writes `manifest` as built for `chip`; returns the path or the system error.
tools::Result<std::filesystem::path> write_manifest(const chip::ChipDir& chip,
                                                    const Manifest& manifest);

// The document with members in the order they are written to the file.
nlohmann::ordered_json to_ordered_json(const Manifest& manifest);
// The generic value: objects order their members by key.
nlohmann::json to_json(const Manifest& manifest);
// The file's exact bytes.
std::string manifest_text(const Manifest& manifest);

// Pieces of the build, exposed for tests.

using tools::iso_timestamp;
// The bounding box of a features document, or nothing when any part is missing or malformed.
std::optional<BBox> parse_bbox(std::string_view features_bytes);
// Millimetres to mils, rounded to two decimals (halves away from zero).
double mm_to_mils(double mm);
BBox bbox_to_mils(const BBox& mm);
// The usage hints: four fixed ones, then one per source the chip has, then the closing one.
std::vector<std::string> manifest_hints(const chip::ChipDir& chip);

}  // namespace vellix::manifest

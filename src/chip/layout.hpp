#pragma once
// Where things are: the library root, one chip's directory and sources, and
// the name of every file vellix reads or writes beside them. Nothing outside
// this folder spells a per-chip file name.

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chip/dir_view.hpp"
#include "tools/error.hpp"

namespace vellix::chip {

inline constexpr const char* default_library_root = "/home/orvane/project/tessling/library";
inline constexpr const char* pending_marker = ".thumb-pending";
inline constexpr const char* errors_file = ".thumb-errors.json";
// What each kind was last made from (see freshness/).
inline constexpr const char* state_file = ".thumb-state.json";
// Locked while a process renders the chip (see chip_lock.hpp); made once, kept.
inline constexpr const char* lock_file = ".thumb-lock";

// $TESSLING_LIBRARY verbatim when set and valid UTF-8, else the built-in default.
std::filesystem::path library_root();

struct ChipDir {
  std::string mpn;                                     // exactly as the caller gave it
  std::filesystem::path dir;                           // library root / mpn
  std::optional<std::filesystem::path> symbol_source;  // "{mpn}.kicad_sym"
  std::optional<std::filesystem::path> footprint_source;  // "{mpn}.kicad_mod"
  std::optional<std::filesystem::path> step_source;    // "{mpn}.step", else "{mpn}.stp"
  bool pending = false;                                // ".thumb-pending" exists
  // Set only by open_chip_viewed: what one listing of `dir` saw.
  std::shared_ptr<DirView> view;
};

// True when `mpn` can name exactly one directory inside the library: not
// empty, not "." or "..", no "/" and no NUL byte.
bool is_plain_mpn(std::string_view mpn);

// Opens the chip directory for `mpn`, or fails with "chip not in library: {dir}".
tools::Result<ChipDir> open_chip(std::string_view mpn);
// The same in the library at `root` rather than the configured one.
tools::Result<ChipDir> open_chip_in(const std::filesystem::path& root, std::string_view mpn);
// The same with a DirView of the directory, for a view that only reads the
// chip: every question below about a file in it is then answered from that one
// listing. Without a listing (too large, unreadable) it is open_chip_in's chip.
tools::Result<ChipDir> open_chip_viewed(const std::filesystem::path& root, std::string_view mpn);

// stat(2) of `file` (links followed): through the chip's view when it has one
// and `file` sits directly in its directory, else by path.
std::optional<struct stat> stat_file(const ChipDir& chip, const std::filesystem::path& file);
// True when `file` is a regular file (links followed), as stat_file sees it.
bool is_regular(const ChipDir& chip, const std::filesystem::path& file);

// True when the chip's directory is a directory of the library itself, not
// a link that takes whatever is written there somewhere else (the pending
// scan never lists such an entry either).
bool stays_in_library(const ChipDir& chip);

// `dir`/"{mpn}.{ext}" when that is a regular file (links followed), else nothing.
std::optional<std::filesystem::path> source_path(const std::filesystem::path& dir,
                                                 std::string_view mpn, std::string_view ext);

enum class Orientation { asIs = 0, zDown = 1, yUp = 2, yDown = 3, xUp = 4, xDown = 5 };
enum class PngSize { sm = 0, md = 1, lg = 2 };

inline constexpr std::array<Orientation, 6> all_orientations = {
    Orientation::asIs, Orientation::zDown, Orientation::yUp,
    Orientation::yDown, Orientation::xUp, Orientation::xDown};
inline constexpr std::array<PngSize, 3> all_png_sizes = {PngSize::sm, PngSize::md, PngSize::lg};

struct OrientationInfo {
  const char* name;      // manifest key and the service's upAxis
  const char* suffix;    // file-name suffix
  const char* label;     // the manifest's human-readable label
  const char* rotation;  // the manifest's rotation from the canonical pose
};
struct PngSizeInfo {
  const char* name;
  const char* suffix;
  unsigned width;
  unsigned height;
};

const OrientationInfo& info(Orientation o);
const PngSizeInfo& info(PngSize s);

std::filesystem::path symbol_svg_path(const ChipDir& chip);     // "{mpn}-symbol.svg"
std::filesystem::path footprint_svg_path(const ChipDir& chip);  // "{mpn}-footprint.svg"
// "{mpn}-footprint.authoritative.svg": a hand-made footprint drawing that is
// copied instead of plotting the .kicad_mod.
std::filesystem::path authoritative_footprint_path(const ChipDir& chip);
// "{mpn}-features.json", written only by the tarnmesh converter.
std::filesystem::path features_path(const ChipDir& chip);
// ".thumb-state.json" in the chip directory.
std::filesystem::path state_path(const ChipDir& chip);
// "{mpn}-thumbs.json", the manifest.
std::filesystem::path manifest_path(const ChipDir& chip);
// "{mpn}-fit.svg": the footprint with the placed 3D model's outline over it.
std::filesystem::path fit_svg_path(const ChipDir& chip);
// "{mpn}-3d-iso{orient}{size}.png"; asIs + md gives "{mpn}-3d-iso.png".
std::filesystem::path iso_png_path(const ChipDir& chip, Orientation o, PngSize s);
std::string iso_png_name(std::string_view mpn, Orientation o, PngSize s);

}  // namespace vellix::chip

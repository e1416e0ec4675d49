#pragma once
// What `diff` leaves behind, all beside the page and none in the library: the
// self-contained page, a PNG contact sheet for places that show no HTML, and
// the pictures themselves in a folder, for whoever wants them one by one.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "library/diff_render.hpp"

namespace vellix::library {

struct SidePictures {
  // Indexed by chip::Kind; empty when the side has no picture of the kind.
  std::array<std::filesystem::path, chip::kind_count> picture;
  std::filesystem::path fit;  // the check's footprint picture
};

struct ChipPictures {
  SidePictures before;
  SidePictures after;
};

struct DiffWritten {
  std::filesystem::path page;      // as asked
  std::filesystem::path sheet;     // "{page without extension}.png"
  std::filesystem::path pictures;  // "{page without extension}-pictures/"
  std::vector<ChipPictures> chips;  // in the order of the renders
};

// The sheet's and the picture folder's places for a page at `page`.
std::filesystem::path sheet_path(const std::filesystem::path& page);
std::filesystem::path pictures_path(const std::filesystem::path& page);

// Copies the pictures out of scratch space, then writes the page and the
// sheet, each under a temporary name beside it renamed into place.
tools::Result<DiffWritten> write_diff(const DiffPlan& plan,
                                      const std::vector<ChipDiffRender>& renders,
                                      const std::filesystem::path& page);

// The contact sheet: one row per chip, the as-is 3D view before and after
// (a dark cell with a cross where a side has none), a coloured edge for
// changed, added or removed. PNG bytes, or why it could not be made.
tools::Result<std::string> contact_sheet(const std::vector<ChipDiffRender>& renders);

}  // namespace vellix::library

#pragma once
// The review page of a library change: one static HTML page of before/after
// pictures per changed chip, every picture inlined, nothing fetched. Pure:
// data in, HTML out.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "chip/kind.hpp"

namespace vellix::catalogue {

struct DiffImage {
  std::string media_type;  // "image/svg+xml", "image/png"
  std::string bytes;       // empty: no picture
};

struct DiffSideView {
  bool present = false;  // the chip exists on this side
  // Indexed by chip::Kind: the symbol, the footprint, the as-is 3D view.
  std::array<DiffImage, chip::kind_count> pictures;
  // Why a kind has no picture; empty for a kind not rendered on this side
  // because it did not change.
  std::array<std::string, chip::kind_count> failures;
  DiffImage fit;  // the check's footprint picture, in board millimetres
  bool checked = false;               // the check ran
  std::string verdict;                // its summary, or why it could not run
  std::vector<std::string> findings;  // one line each
  std::vector<std::string> problems;  // sources that could not be taken
};

struct DiffChipView {
  std::string mpn;
  std::string change;  // "changed", "added", "removed"
  std::vector<std::string> changed_files;
  std::array<bool, chip::kind_count> changed{};  // indexed by chip::Kind
  DiffSideView before;
  DiffSideView after;
};

struct DiffPage {
  std::string title;         // the heading and the window title
  std::string compared;      // "origin/main (1a2b3c4) → work tree"
  std::string generated_at;  // shown as is
  std::vector<DiffChipView> chips;
};

std::string build_diff_page(const DiffPage& page);

// Standard base64 with padding, for data: URIs.
std::string base64(std::string_view bytes);

}  // namespace vellix::catalogue

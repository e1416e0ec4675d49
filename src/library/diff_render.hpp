#pragma once
// One changed chip rendered twice, each side in scratch space: the commit's
// sources and the work tree's, through the one render driver and the one
// check. Only a side's changed kinds are rendered for the old side; its
// unchanged kinds look as the new side does.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "check/check.hpp"
#include "library/diff_plan.hpp"
#include "library/render_chip.hpp"

namespace vellix::library {

struct DiffSide {
  bool present = false;
  std::filesystem::path dir;  // the scratch chip directory
  // Sources that could not be laid out ("{file}: {why}").
  std::vector<std::string> problems;
  // Indexed by chip::Kind: the picture (symbol SVG, footprint SVG, as-is 3D
  // PNG), empty when there is none; `failure` says why, and is empty for a
  // kind left unrendered because it did not change.
  std::array<std::filesystem::path, chip::kind_count> picture;
  std::array<std::string, chip::kind_count> failure;
  std::filesystem::path fit_svg;           // the check's picture, when written
  std::optional<check::Report> report;     // the check's verdict
  std::string check_error;                 // why the chip could not be checked
};

struct ChipDiffRender {
  ChipDiff diff;
  DiffSide before;
  DiffSide after;
};

// Lays out and renders both sides of `chip` under `scratch` ({scratch}/old
// and {scratch}/new). Fails only when scratch space cannot be made.
tools::Result<ChipDiffRender> render_chip_diff(const DiffPlan& plan, const ChipDiff& chip,
                                               const std::filesystem::path& scratch,
                                               const Renderers& renderers);

}  // namespace vellix::library

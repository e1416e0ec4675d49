#pragma once
// Every way vellix calls KiCad's kicad-cli, in one place.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/process.hpp"

namespace vellix::tools::kicad {

inline constexpr const char* program = "kicad-cli";

// Export footprint `mpn` from the one-footprint library `library_dir` into
// `out_dir` as SVG. Run attached.
inline ToolRun fp_export_svg(const std::string& mpn, const std::filesystem::path& out_dir,
                             const std::filesystem::path& library_dir) {
  return ToolRun{program,
                 {"fp", "export", "svg", "--footprint", mpn, "--output", out_dir.native(),
                  library_dir.native()}};
}

// Health probe: only whether the program starts matters. Run captured.
inline ToolRun version_probe() { return ToolRun{program, {"version"}}; }

}  // namespace vellix::tools::kicad

// One oversized input fails its own kind with a clear message; the process
// survives it and a scan goes on to the next chip. Sparse files make the
// sizes cost no disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t gib = 1024ull * 1024 * 1024;

TEST(OversizedInputs, FailTheirKindNotTheScan) {
  struct Case {
    const char* name;
    std::string file;  // in chip A1, made sparse at `size`
    std::uintmax_t size;
    std::string warning;  // the line it brings, with {dir} for A1's directory
  };
  const std::vector<Case> cases = {
      {"STEP model", "A1.step", 64 * gib,
       "WARN: 3d   failed: tarnmesh service render failed for A1 (asIs): {dir}/A1.step: file is "
       "larger than the 1 GiB limit\n"},
      {"symbol library", "A1.kicad_sym", 65 * 1024 * 1024,
       "WARN: sym  failed: reading {dir}/A1.kicad_sym: file is larger than the 64 MiB limit\n"},
      {"features file", "A1-features.json", 64 * gib, ""},
  };
  for (const Case& c : cases) {
    RenderRig rig;
    rig.add_chip("A1", {}, true);
    rig.add_chip("B2", {}, true);
    const fs::path big = rig.chip("A1") / c.file;
    { std::ofstream touch(big, std::ios::app); }
    fs::resize_file(big, c.size);
    const auto r = rig.vellix({"scan"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    std::string warning = c.warning;
    if (const auto at = warning.find("{dir}"); at != std::string::npos) {
      warning.replace(at, 5, rig.chip("A1").string());
    }
    EXPECT_EQ(r.err, warning) << c.name;
    EXPECT_NE(r.out.find("processed 2 pending chip(s)"), std::string::npos) << c.name << r.out;
    EXPECT_TRUE(fs::exists(rig.chip("B2") / "B2-3d-iso.png")) << c.name;
    EXPECT_FALSE(fs::exists(rig.chip("B2") / ".thumb-pending")) << c.name;
    EXPECT_TRUE(fs::exists(rig.chip("A1") / "A1-thumbs.json")) << c.name;
  }
}

}  // namespace
}  // namespace vellix::testing

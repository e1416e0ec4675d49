/*
 * Runs `vellix rerender` on small libraries and checks its lines, files, submits and exit status
 * for each kind and for refused or failing requests. Each case starts from a fresh RenderRig, so
 * files and submit counts cannot carry over. A refused request ends with 1 and writes nothing,
 * while a kind that fails to render ends with 3 and leaves the other results in place.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

// The marker and the errors file are set up beforehand and must both outlast the rerender, so the
// chip stays due for the next scan.
TEST(Rerender, EachKindRendersOnlyItselfAndLeavesBookkeepingAlone) {
  struct Case {
    std::string kind;
    std::vector<std::string> lines;  // file names of the per-kind lines, in order
    int submits;
  };
  // The model is submitted six times, once for each view, though the output names only the first
  // picture.
  const Case cases[] = {
      {"all", {"sym  → LM358-symbol.svg", "fp   → LM358-footprint.svg", "3d   → LM358-3d-iso.png"}, 6},
      {"sym", {"sym  → LM358-symbol.svg"}, 0},
      {"fp", {"fp   → LM358-footprint.svg"}, 0},
      {"3d", {"3d   → LM358-3d-iso.png"}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    RenderRig rig;
    rig.add_chip("LM358", {}, true);
    write_file(rig.chip("LM358") / ".thumb-errors.json", "keep");
    const auto r = rig.vellix({"rerender", "LM358", "--kind", c.kind});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> expected;
    const std::string dir = rig.chip("LM358").string() + "/";
    for (const auto& l : c.lines) {
      // Counts bytes, not characters: the arrow takes three in UTF-8 and the blank one. In the
      // `fp` line it starts at 5, so the directory goes in at 9.
      const auto arrow = l.find("→ ") + std::string("→ ").size();
      expected.push_back("OK: " + l.substr(0, arrow) + dir + l.substr(arrow));
    }
    expected.push_back("OK: manifest → " + dir + "LM358-thumbs.json");
    EXPECT_EQ(lines_of(r.out), expected);
    EXPECT_EQ(rig.service().submits(), c.submits);
    EXPECT_EQ(fs::exists(rig.chip("LM358") / "LM358-symbol.svg"), c.kind == "all" || c.kind == "sym");
    EXPECT_EQ(fs::exists(rig.chip("LM358") / "LM358-footprint.svg"), c.kind == "all" || c.kind == "fp");
    EXPECT_TRUE(fs::exists(rig.chip("LM358") / ".thumb-pending"));
    EXPECT_EQ(read_file(rig.chip("LM358") / ".thumb-errors.json"), "keep");
  }
}

TEST(Rerender, DefaultKindIsAll) {
  RenderRig rig;
  rig.add_chip("LM358");
  const auto r = rig.vellix({"rerender", "LM358"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // One line for each of the three kinds and one for the manifest.
  EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;
}

TEST(Rerender, UnacceptedKindRendersNothing) {
  // Kinds must match exactly: another case, a trailing blank and an empty value are all refused.
  for (const std::string kind : {"bogus", "Sym", "ALL", "", "sym "}) {
    SCOPED_TRACE(kind);
    RenderRig rig;
    rig.add_chip("LM358");
    const auto r = rig.vellix({"rerender", "LM358", "--kind", kind});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: unknown --kind `" + kind + "`; want all|sym|fp|3d\n");
    EXPECT_FALSE(fs::exists(rig.chip("LM358") / "LM358-thumbs.json"));
    EXPECT_FALSE(fs::exists(rig.chip("LM358") / "LM358-symbol.svg"));
  }
}

TEST(Rerender, ChipIsCheckedBeforeTheKind) {
  RenderRig rig;
  // Both arguments are wrong, so the one error printed shows which is looked at first.
  const auto r = rig.vellix({"rerender", "NE555", "--kind", "bogus"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: chip not in library: " + (rig.lib() / "NE555").string() + "\n");
}

TEST(Rerender, FailingRendererStillRunsTheOthersAndWritesTheManifest) {
  RenderRig rig;
  rig.add_chip("LM358", {.sym = true, .fp = true, .step = false});
  rig.break_symbol_plotter();
  const auto r = rig.vellix({"rerender", "LM358"});
  EXPECT_EQ(r.exit_code, 3);
  const auto err = lines_of(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  // Only the start is compared, because the rest is the failed command's own message.
  EXPECT_EQ(err[0].rfind("ERROR: sym failed: ", 0), 0u) << err[0];
  // A missing source reaches the renderer and comes back as its own error.
  EXPECT_EQ(err[1], "ERROR: 3d failed: no .step in " + rig.chip("LM358").string());
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "OK: fp   → " + rig.in_chip("LM358", "LM358-footprint.svg"),
                "OK: manifest → " + rig.in_chip("LM358", "LM358-thumbs.json")}));
  // Two kinds failed, yet a rerender records no errors file.
  EXPECT_FALSE(fs::exists(rig.chip("LM358") / ".thumb-errors.json"));
}

TEST(Rerender, ManifestWriteFailureKeepsTheRenderStatus) {
  RenderRig rig;
  rig.add_chip("LM358");
  // A directory under the manifest's name makes the write fail even for root, whom file
  // permissions would not stop.
  fs::create_directory(rig.chip("LM358") / "LM358-thumbs.json");
  const auto r = rig.vellix({"rerender", "LM358", "--kind", "fp"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "WARN: manifest write failed: Is a directory\n");
  // The footprint's line alone, with none for the manifest.
  EXPECT_EQ(lines_of(r.out).size(), 1u);
}

}  // namespace
}  // namespace vellix::testing

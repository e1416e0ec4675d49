/*
 * Runs plain `scan` on small throwaway libraries and checks exit status, both output streams and
 * the files left behind. The tests on chips build their library through RenderRig, mark some of
 * the chips and compare what the scan reports with what it wrote. The table of root states needs
 * no chips, so it calls run_vellix directly and sets the library root through the environment.
 * Each test makes its own directories, so they share no state and can run in any order.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

// One source means two output lines for a chip, its symbol and its manifest, and two skip
// warnings, for fp and 3d.
const Sources kSymbolOnly{.sym = true, .fp = false, .step = false};

TEST(Scan, RendersMarkedChipsInByteOrderAndSkipsTheRest) {
  RenderRig rig;
  // Added out of order on purpose. Byte order puts capitals first, so the scan must give A (65), a
  // (97), b (98).
  for (const char* mpn : {"b", "A", "a"}) rig.add_chip(mpn, kSymbolOnly, true);
  rig.add_chip("idle", kSymbolOnly, false);
  // Marked like the others, so only the leading dot of its name can keep it out.
  rig.add_chip(".cache", kSymbolOnly, true);
  write_file(rig.lib() / "README", "not a chip");
  // A link to a marked chip elsewhere is not a chip of this library.
  TempDir elsewhere;
  // The target has a marker and a symbol, so a scan that followed the link would find work there
  // and leave a manifest.
  fs::create_directories(elsewhere / "LM358");
  write_file(elsewhere / "LM358" / ".thumb-pending", "");
  write_file(elsewhere / "LM358" / "LM358.kicad_sym", "(kicad_symbol_lib)");
  fs::create_directory_symlink(elsewhere / "LM358", rig.lib() / "LM358");

  const auto r = rig.vellix({"scan"});
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> expected;
  for (const std::string mpn : {"A", "a", "b"}) {
    expected.push_back("OK: sym  → " + rig.in_chip(mpn, mpn + "-symbol.svg"));
    expected.push_back("OK: manifest → " + rig.in_chip(mpn, mpn + "-thumbs.json"));
  }
  expected.push_back("OK: processed 3 pending chip(s)");
  EXPECT_EQ(lines_of(r.out), expected);
  EXPECT_EQ(lines_of(r.err).size(), 6u) << r.err;  // fp and 3d skipped for each chip
  EXPECT_FALSE(fs::exists(rig.chip("idle") / "idle-thumbs.json"));
  EXPECT_FALSE(fs::exists(rig.chip(".cache") / ".cache-thumbs.json"));
  EXPECT_FALSE(fs::exists(elsewhere / "LM358" / "LM358-thumbs.json"));
}

TEST(Scan, FailingChipsAreCountedAndTheNextOnesStillRender) {
  RenderRig rig;
  // With no source at all nothing can be rendered, so this chip keeps its marker and gives the
  // three warnings expected below.
  rig.add_chip("A", {.sym = false, .fp = false, .step = false}, true);
  // Renders fully, but its marker cannot be removed: the driver's error is dropped.
  rig.add_chip("B");
  fs::create_directory(rig.chip("B") / ".thumb-pending");
  rig.add_chip("C", {}, true);

  const auto r = rig.vellix({"scan"});
  EXPECT_EQ(r.exit_code, 0);
  const auto out = lines_of(r.out);
  ASSERT_FALSE(out.empty());
  // The count covers the chips tried, including A and B, which did not finish.
  EXPECT_EQ(out.back(), "OK: processed 3 pending chip(s)");
  // B's missing manifest line is the visible trace of its failure, as standard error holds A's
  // warnings and nothing about B.
  EXPECT_EQ(r.out.find("manifest → " + rig.in_chip("B", "B-thumbs.json")), std::string::npos);
  EXPECT_NE(r.out.find("manifest → " + rig.in_chip("C", "C-thumbs.json")), std::string::npos);
  EXPECT_EQ(r.err,
            "WARN: sym  skipped: no .kicad_sym\n"
            "WARN: fp   skipped: no .kicad_mod\n"
            "WARN: 3d   skipped: no .step\n");
  EXPECT_TRUE(fs::exists(rig.chip("A") / ".thumb-pending"));
  EXPECT_TRUE(fs::is_directory(rig.chip("B") / ".thumb-pending"));
  EXPECT_FALSE(fs::exists(rig.chip("C") / ".thumb-pending"));
  EXPECT_TRUE(fs::exists(rig.chip("C") / "C-3d-iso.png"));
}

TEST(Scan, NothingToDo) {
  RenderRig rig;
  rig.add_chip("A");  // not marked
  const auto r = rig.vellix({"scan"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "OK: no chips with .thumb-pending markers — nothing to do\n");
  EXPECT_EQ(r.err, "");
}

TEST(Scan, RootStates) {
  struct Case {
    const char* what;
    // Prepares the root inside the case's own temporary directory and returns its path, which may
    // name something that does not exist.
    std::function<std::string(const TempDir&)> make_root;
    int status;
    std::string out;
    std::string err;
  };
  // The error stream names the root and what is wrong with it ({root}).
  const Case cases[] = {
      {"missing", [](const TempDir& t) { return (t / "none").string(); }, 0,
       "OK: no chips with .thumb-pending markers — nothing to do\n",
       "WARN: library root {root} does not exist (from TESSLING_LIBRARY)\n"},
      {"dangling link",
       [](const TempDir& t) {
         // The target is never created, so the link itself is there but leads nowhere, and the
         // scan must treat it like a missing root.
         fs::create_symlink(t / "none", t / "link");
         return (t / "link").string();
       },
       0, "OK: no chips with .thumb-pending markers — nothing to do\n",
       "WARN: library root {root} does not exist (from TESSLING_LIBRARY)\n"},
      {"regular file",
       [](const TempDir& t) {
         // Something is there but cannot be listed as a directory. That is an error with exit
         // status 1, while a missing root only warns and ends 0.
         write_file(t / "file", "");
         return (t / "file").string();
       },
       1, "",
       "WARN: library root {root} is not a directory (from TESSLING_LIBRARY)\n"
       "ERROR: scan failed: Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    RunOptions options;
    const std::string root = c.make_root(tmp);
    options.env["TESSLING_LIBRARY"] = root;
    const auto r = run_vellix({"scan"}, options);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    std::string err = c.err;
    // The temporary path differs from run to run, so it is filled in here; 6 is the length of
    // "{root}". Each expected text must contain the placeholder, as replace() throws when find()
    // gives npos.
    err.replace(err.find("{root}"), 6, root);
    EXPECT_EQ(r.err, err);
  }
}

}  // namespace
}  // namespace vellix::testing

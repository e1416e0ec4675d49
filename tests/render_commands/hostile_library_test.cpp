// A library whose chips arrived from a download: their directories may hold
// files vellix never wrote, made to look like vellix's own.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

// Every file of the chip copied to a fresh directory and back: what a
// download of a rendered chip (thumbnails and state included) brings.
void ship_again(const RenderRig& rig, const std::string& mpn) {
  const fs::path copy = rig.lib().parent_path() / ("shipped-" + mpn);
  fs::copy(rig.chip(mpn), copy, fs::copy_options::recursive);
  fs::remove_all(rig.chip(mpn));
  fs::rename(copy, rig.chip(mpn));
}

TEST(ShippedState, AStateFileThatCameWithTheChipMakesNothingFresh) {
  RenderRig rig;
  rig.add_chip("A");
  rig.add_chip("B");
  const auto first = rig.vellix({"scan", "--changed"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(rig.vellix({"scan", "--changed"}).out, "OK: every chip is fresh — nothing to do\n");

  // B's thumbnails and state, byte for byte, but not as this installation wrote them.
  write_file(rig.chip("B") / "B-symbol.svg", "<svg>planted</svg>");
  ship_again(rig, "B");

  const int submits = rig.service().submits();
  const auto again = rig.vellix({"scan", "--changed"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(lines_of(again.out).back(), "OK: processed 1 changed chip(s)") << again.out;
  EXPECT_EQ(rig.service().submits(), submits + 6);
  EXPECT_NE(read_file(rig.chip("B") / "B-symbol.svg"), "<svg>planted</svg>");
  // Rendered here, it is fresh again.
  EXPECT_EQ(rig.vellix({"scan", "--changed"}).out, "OK: every chip is fresh — nothing to do\n");
}

TEST(ShardOption, AnEmptyShardIsAUsageErrorNotTheWholeLibrary) {
  RenderRig rig;
  rig.add_chip("A", {}, true);
  const auto before = library_files(rig);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"scan", "--shard", ""}, {"scan", "--changed", "--shard="}}) {
    const auto r = rig.vellix(args);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("--shard"), std::string::npos) << r.err;
  }
  EXPECT_EQ(library_files(rig), before);
  EXPECT_EQ(rig.service().submits(), 0);
}

TEST(AuthoritativeFootprint, ActiveContentIsRemovedBeforeTheming) {
  RenderRig rig;
  rig.add_chip("A");
  write_file(rig.chip("A") / "A-footprint.authoritative.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\" viewBox=\"0 0 10 10\">"
             "<script>alert(2)</script>"
             "<a href=\"javascript:alert(3)\"><rect width=\"4\" height=\"4\" onclick=\"alert(4)\"/></a>"
             "<foreignObject><div xmlns=\"http://www.w3.org/1999/xhtml\">x</div></foreignObject>"
             "</svg>");
  const auto r = rig.vellix({"once", "A"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string themed = read_file(rig.chip("A") / "A-footprint.svg");
  for (const char* gone : {"alert", "script", "onload", "onclick", "javascript", "foreignObject"}) {
    EXPECT_EQ(themed.find(gone), std::string::npos) << gone << " in " << themed;
  }
  EXPECT_NE(themed.find("<rect width=\"4\" height=\"4\"/>"), std::string::npos) << themed;
}

TEST(ChipNames, ControlCharactersInANameReachNoTerminalRaw) {
  RenderRig rig;
  const std::string name = "A\x1b]0;owned\x07\x1b[2J";
  rig.add_chip(name, {}, true);
  const auto r = rig.vellix({"scan"});
  const std::string all = r.out + r.err;
  for (const char raw : {'\x1b', '\x07'}) {
    EXPECT_EQ(all.find(raw), std::string::npos) << all;
  }
  EXPECT_NE(all.find("A\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << all;
}

// A chip directory that is a link leads out of the library: neither the
// renders nor the chip's lock may write there.
TEST(LinkedChip, RendersRefuseAChipDirectoryThatLeavesTheLibrary) {
  RenderRig rig;
  rig.add_chip("A");
  const fs::path elsewhere = rig.lib().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(rig.chip("A"), elsewhere / "A");
  fs::create_directory_symlink(elsewhere / "A", rig.chip("A"));
  const auto before = fs::directory_iterator(elsewhere / "A");
  std::vector<std::string> names_before;
  for (const auto& e : before) names_before.push_back(e.path().filename().string());

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"once", "A"}, std::vector<std::string>{"rerender", "A"}}) {
    const auto r = rig.vellix(args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.out << r.err;
    EXPECT_NE(r.err.find("is a link"), std::string::npos) << args[0] << ": " << r.err;
  }
  std::vector<std::string> names_after;
  for (const auto& e : fs::directory_iterator(elsewhere / "A")) {
    names_after.push_back(e.path().filename().string());
  }
  std::sort(names_before.begin(), names_before.end());
  std::sort(names_after.begin(), names_after.end());
  EXPECT_EQ(names_after, names_before);
}

}  // namespace
}  // namespace vellix::testing

// Every file vellix writes into a chip directory goes in by rename: links
// planted at its names are replaced, never written through, a failed write
// leaves the old file as it was, and no temporary is left behind.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "render_commands/render_rig.hpp"

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPrecious = "precious bytes, not ours\n";

// Names in the chip directory that are not what a render leaves.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.rfind(".vx-", 0) == 0 || name.find(".part-") != std::string::npos) {
      found.push_back(name);
    }
  }
  return found;
}

TEST(SafeWrites, LinksAtOutputNamesAreReplacedNotFollowed) {
  struct Case {
    std::string file;
    bool symbolic;
    bool failing_symbol;  // the errors file is written only when a kind fails
  };
  std::vector<Case> cases;
  for (const bool symbolic : {true, false}) {
    cases.push_back({"LM358-symbol.svg", symbolic, false});
    cases.push_back({"LM358-footprint.svg", symbolic, false});
    cases.push_back({"LM358-thumbs.json", symbolic, false});
    cases.push_back({"LM358-3d-iso.png", symbolic, false});
    cases.push_back({".thumb-errors.json", symbolic, true});
  }
  for (const Case& c : cases) {
    const std::string label = c.file + (c.symbolic ? " (symbolic link)" : " (hard link)");
    RenderRig rig;
    rig.add_chip("LM358", {}, true);
    if (c.failing_symbol) rig.break_symbol_plotter();
    const fs::path outside = rig.lib().parent_path() / "bashrc";
    write_file(outside, kPrecious);
    const fs::path planted = rig.chip("LM358") / c.file;
    if (c.symbolic) {
      fs::create_symlink(outside, planted);
    } else {
      fs::create_hard_link(outside, planted);
    }
    const auto r = rig.vellix({"once", "LM358"});
    EXPECT_EQ(r.exit_code, c.failing_symbol ? 3 : 0) << label << r.err;
    EXPECT_EQ(read_file(outside), kPrecious) << label;
    EXPECT_EQ(fs::hard_link_count(outside), 1u) << label;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(planted))) << label;
    EXPECT_NE(read_file(planted), kPrecious) << label;
    EXPECT_EQ(temporaries_in(rig.chip("LM358")), std::vector<std::string>{}) << label;
  }
}

TEST(SafeWrites, TouchPendingReplacesALinkedMarker) {
  struct Case {
    const char* name;
    bool dangling;
  };
  for (const Case c : {Case{"link to a file", false}, Case{"dangling link", true}}) {
    RenderRig rig;
    rig.add_chip("LM358");
    const fs::path outside = rig.lib().parent_path() / "target";
    if (!c.dangling) write_file(outside, kPrecious);
    const fs::path marker = rig.chip("LM358") / ".thumb-pending";
    fs::create_symlink(outside, marker);
    const auto r = rig.vellix({"touch-pending", "LM358"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker))) << c.name;
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << c.name;
    } else {
      EXPECT_EQ(read_file(outside), kPrecious) << c.name;
    }
  }
}

// The temporary name must fit wherever the final name fits.
TEST(SafeWrites, LongestFittingMpnStillGetsItsImages) {
  RenderRig rig;
  // "{mpn}-3d-iso-ydown.png" is then 251 bytes, within the 255 a name may have.
  const std::string mpn(233, 'Q');
  rig.add_chip(mpn, {.sym = false, .fp = false, .step = true});
  const auto r = rig.vellix({"once", mpn});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.err.find("3d   failed"), std::string::npos) << r.err;
  for (const char* suffix : {"", "-zdown", "-yup", "-ydown", "-xup", "-xdown"}) {
    EXPECT_EQ(read_file(rig.chip(mpn) / (mpn + "-3d-iso" + suffix + ".png")), "PNGDATA") << suffix;
  }
}

TEST(SafeWrites, LongestFittingMpnRendersEveryKind) {
  RenderRig rig;
  // Its own files fit, but "vellix-sym-{mpn}-{pid}.kicad_sch" and
  // "vellix-fp-{mpn}-pretty-{pid}" would not: the scratch names shorten.
  const std::string mpn(233, 'Q');
  rig.add_chip(mpn, {.sym = true, .fp = true, .step = true});
  const auto r = rig.vellix({"once", mpn});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(rig.chip(mpn) / (mpn + "-symbol.svg"))) << r.err;
  EXPECT_TRUE(fs::is_regular_file(rig.chip(mpn) / (mpn + "-footprint.svg"))) << r.err;
}

// A tiny file system of its own, mounted over the rig's library.
class TinyFilesystem {
 public:
  explicit TinyFilesystem(const fs::path& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=512k") == 0;
    if (!mounted_) reason_ = std::strerror(errno);
  }
  ~TinyFilesystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TinyFilesystem(const TinyFilesystem&) = delete;
  TinyFilesystem& operator=(const TinyFilesystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  // Takes every free block, down to the last byte.
  void fill() const {
    std::FILE* f = std::fopen((at_ / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    while (std::fwrite("x", 1, 1, f) == 1) {
    }
    std::fclose(f);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(SafeWrites, FullFilesystemLeavesEveryOldFileAsItWas) {
  RenderRig rig;
  TinyFilesystem tiny(rig.lib());
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tiny.reason();
  rig.add_chip("LM358", {}, true);
  rig.break_symbol_plotter();  // so the errors file exists before the disk fills
  ASSERT_EQ(rig.vellix({"once", "LM358"}).exit_code, 3);

  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(rig.chip("LM358"))) {
    before[e.path().filename()] = read_file(e.path());
  }
  ASSERT_TRUE(before.count(".thumb-errors.json"));
  ASSERT_TRUE(before.count("LM358-footprint.svg"));
  tiny.fill();

  const auto r = rig.vellix({"once", "LM358"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("fp   failed: writing "), std::string::npos) << r.err;
  std::map<std::string, std::string> after;
  for (const auto& e : fs::directory_iterator(rig.chip("LM358"))) {
    after[e.path().filename()] = read_file(e.path());
  }
  EXPECT_EQ(after, before);
}

// A marker set while the chip renders (its sources changed) stays for the next scan.
TEST(SafeWrites, MarkerSetDuringTheRenderSurvivesIt) {
  RenderRig rig;
  rig.add_chip("LM358", {}, true);
  // The footprint exporter marks the chip again, as the library's filler would.
  const std::string old_cli = read_file(rig.bin() / "kicad-cli");
  write_script(rig.bin() / "kicad-cli",
               "'" + std::string(VELLIX_BINARY) + "' touch-pending LM358 >/dev/null\n" + old_cli);
  const auto r = rig.vellix({"once", "LM358"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "WARN: LM358 was marked pending again during the render; .thumb-pending left for "
            "the next scan\n");
  EXPECT_TRUE(fs::exists(rig.chip("LM358") / ".thumb-pending"));
  const auto scan = rig.vellix({"scan"});
  EXPECT_NE(scan.out.find("processed 1 pending chip(s)"), std::string::npos) << scan.out;
}

}  // namespace
}  // namespace vellix::testing

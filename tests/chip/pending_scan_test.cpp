/*
 * Checks which entries of a library root count as chips and which of those are waiting for work.
 * list_chips() yields the usable directory names in byte order, and pending_chips() keeps the ones
 * that hold a .thumb-pending marker. The root can be a path or a function that is asked again for
 * each lookup, and the last test depends on the order of those calls.
 */
#include "chip/pending_scan.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vellix::chip {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using Names = std::vector<std::string>;

TEST(ListChips, RealDirectoriesWithPlainNamesInByteOrder) {
  TempDir tmp;
  for (const char* d : {"b", "A", "a", "_x", "Z9", ".cache"}) {
    fs::create_directories(tmp / d);
  }
  // The name is left out because it is not valid UTF-8; .cache is left out for its leading dot.
  fs::create_directory(tmp / std::string("bad\xff", 4));  // not UTF-8
  write_file(tmp / "README", "");
  // Links are not listed even when they lead to a real chip, so a chip does not appear twice.
  fs::create_directory_symlink(tmp / "a", tmp / "link-to-a");
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  auto chips = list_chips(tmp.path());
  ASSERT_TRUE(chips.ok());
  // Byte order puts capitals (from 0x41) before '_' (0x5f) and lower case (from 0x61) last,
  // whatever the locale.
  EXPECT_EQ(*chips, (Names{"A", "Z9", "_x", "a", "b"}));
}

TEST(ListChips, UnlistableRootIsTheSystemError) {
  TempDir tmp;
  write_file(tmp / "file", "");
  auto chips = list_chips(tmp / "file");
  ASSERT_FALSE(chips.ok());
  EXPECT_EQ(chips.error().message(), "Not a directory");
}

TEST(PendingChips, MarkerOfAnyTypeCountsButADanglingLinkDoesNot) {
  TempDir tmp;
  for (const char* d : {"file", "dir", "link", "dangling", "none"}) fs::create_directory(tmp / d);
  write_file(tmp / "file" / ".thumb-pending", "");
  fs::create_directory(tmp / "dir" / ".thumb-pending");
  // This link resolves, so it counts. The next one has no target and does not.
  fs::create_symlink(tmp / "file" / ".thumb-pending", tmp / "link" / ".thumb-pending");
  fs::create_symlink(tmp / "gone", tmp / "dangling" / ".thumb-pending");
  // The marker name must match in full; a longer name that starts the same way is ignored.
  write_file(tmp / "none" / ".thumb-pending-old", "");
  auto pending = pending_chips(tmp.path());
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(*pending, (Names{"dir", "file", "link"}));
}

TEST(PendingChips, RootStates) {
  TempDir tmp;
  // A root that does not exist simply has nothing pending, whereas a root that is a file is an
  // error.
  auto missing = pending_chips(tmp / "missing");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());

  write_file(tmp / "file", "");
  auto file = pending_chips(tmp / "file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), "Not a directory");

  // A root given as a link to a directory is followed.
  fs::create_directories(tmp / "real" / "U1");
  write_file(tmp / "real" / "U1" / ".thumb-pending", "");
  // This differs from links inside the root, which are not listed.
  fs::create_directory_symlink(tmp / "real", tmp / "root-link");
  auto linked = pending_chips(tmp / "root-link");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(*linked, (Names{"U1"}));
}

TEST(PendingChips, EachMarkerIsLookedUpUnderTheRootAsItReadsThen) {
  TempDir tmp;
  for (const char* d : {"listed/U1", "listed/U2", "later/U1", "later/U2"}) {
    fs::create_directories(tmp / d);
  }
  // The two trees hold opposite markers, so the result shows which one was consulted for them.
  write_file(tmp / "listed" / "U2" / ".thumb-pending", "");
  write_file(tmp / "later" / "U1" / ".thumb-pending", "");
  int asked = 0;
  // The first call returns "listed" and later calls "later". U1 and U2 come from the first tree,
  // but only later/U1 has a marker, so U2 is dropped although its marker exists in the tree that
  // was listed.
  auto pending = pending_chips([&] { return tmp / (asked++ == 0 ? "listed" : "later"); });
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(*pending, (Names{"U1"}));
  EXPECT_EQ(asked, 3);  // the listing, then once per chip
}

}  // namespace
}  // namespace vellix::chip

/*
 * Covers two things that let several processes share one library: a lock on a chip's directory,
 * and a split of chip names into shards. lock_chip() answers on two levels: the result itself
 * fails when the lock file cannot be used, while held() tells whether a usable lock was obtained
 * or is busy. Shards need no shared state, because parse_shard() reads "index/count" and
 * shard_of() computes the index from the name alone.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "chip/chip_lock.hpp"
#include "chip/shard.hpp"
#include "support/temp_dir.hpp"

namespace vellix::chip {
namespace {

namespace fs = std::filesystem;

TEST(ChipLock, OneHolderAtATimeAndNothingLeftBehind) {
  testing::TempDir tmp;
  const fs::path dir = tmp / "LM358";
  fs::create_directory(dir);
  {
    // Has to stay alive until the end of the block, because the lock is released when it goes out
    // of scope.
    auto first = lock_chip(dir, false);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->held());
    // flock belongs to the open file, so a second lock in one process is refused too.
    auto second = lock_chip(dir, false);
    ASSERT_TRUE(second.ok());
    // A busy lock is an ordinary answer, not an error: the call succeeds and only held() is false.
    EXPECT_FALSE(second->held());
  }
  auto again = lock_chip(dir, false);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->held());
  // The lock file alone stays, closed to everyone else.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{".thumb-lock"});
  // lstat does not follow links, so a link at this name would fail the regular file test.
  struct stat st {};
  ASSERT_EQ(::lstat((dir / ".thumb-lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask 0077 covers the group and other bits; mode 0600, for example, gives 0.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// Whatever else stands at the lock's name is refused, never locked through.
TEST(ChipLock, LinksAndOtherEntriesAtTheLockNameAreRefused) {
  testing::TempDir tmp;
  const fs::path target = tmp / "elsewhere";
  testing::write_file(target, "");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  // The first link leads to a file that could be locked, so only a check on the entry itself can
  // refuse it. A FIFO opened for reading or writing alone can block until the other end is opened.
  const std::vector<Case> cases = {
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(target, p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(tmp / "nothing", p); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    const fs::path dir = tmp / c.name;
    fs::create_directory(dir);
    c.plant(dir / ".thumb-lock");
    auto lock = lock_chip(dir, false);
    ASSERT_FALSE(lock.ok()) << c.name;
    // Callers can tell a refused entry from a system error such as a missing directory, which the
    // next test covers.
    EXPECT_TRUE(is_refused_lock(lock.error())) << c.name << ": " << lock.error().message();
    // Creating a file through the dangling link would make its target appear.
    EXPECT_FALSE(fs::exists(tmp / "nothing")) << c.name;
  }
}

TEST(ChipLock, MissingDirectoryIsTheSystemError) {
  testing::TempDir tmp;
  auto lock = lock_chip(tmp / "gone", false);
  ASSERT_FALSE(lock.ok());
  // The system's text for ENOENT, passed on without a prefix.
  EXPECT_EQ(lock.error().message(), "No such file or directory");
  EXPECT_FALSE(is_refused_lock(lock.error()));
}

TEST(Shard, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> shard;
  };
  // The index counts from 0 and must be below the count, so 3/4 is the last shard of four and 4/4
  // is out. Only plain digits around one slash are accepted. 99999999999 does not fit in 32 bits
  // and is refused, not wrapped.
  const Case cases[] = {
      {"0/1", std::pair{0u, 1u}}, {"3/4", std::pair{3u, 4u}}, {"0/4", std::pair{0u, 4u}},
      {"4/4", std::nullopt},      {"0/0", std::nullopt},      {"1", std::nullopt},
      {"-1/4", std::nullopt},     {"+1/4", std::nullopt},     {"1/4x", std::nullopt},
      {"/4", std::nullopt},       {"1/", std::nullopt},       {"1 /4", std::nullopt},
      {"99999999999/2", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_shard(c.text);
    // Must be fatal: if a text were accepted by mistake, the lines below would read an empty
    // c.shard.
    ASSERT_EQ(parsed.has_value(), c.shard.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->index, c.shard->first) << c.text;
    EXPECT_EQ(parsed->count, c.shard->second) << c.text;
  }
}

// The documented hash, pinned: other processes and machines must agree on it.
TEST(Shard, FnvOneAOfTheMpnModuloTheCount) {
  // Modulo 4 keeps the two lowest bits: the hash ends in 0x5e = 94, and 94 mod 4 = 2. NE555 ends
  // in 0x9d = 157, which gives 1.
  EXPECT_EQ(shard_of("LM358", 4), 2u);  // FNV-1a 64 = 0xa6cf27e37b97495e
  EXPECT_EQ(shard_of("NE555", 4), 1u);  // 0x84bd5579e470ba9d
  EXPECT_EQ(shard_of("LM358", 7), 1u);
  EXPECT_EQ(shard_of("", 7), 2u);  // the offset basis itself
  // With a count of 1 the remainder is 0 for any hash, so a single shard takes the whole library.
  EXPECT_EQ(shard_of("LM358", 1), 0u);
}

}  // namespace
}  // namespace vellix::chip

#include <filesystem>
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
    auto first = lock_chip(dir, false);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->held());
    // flock belongs to the open file, so a second lock in one process is refused too.
    auto second = lock_chip(dir, false);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->held());
  }
  auto again = lock_chip(dir, false);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->held());
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(ChipLock, MissingDirectoryIsTheSystemError) {
  testing::TempDir tmp;
  auto lock = lock_chip(tmp / "gone", false);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().message(), "No such file or directory");
}

TEST(Shard, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> shard;
  };
  const Case cases[] = {
      {"0/1", std::pair{0u, 1u}}, {"3/4", std::pair{3u, 4u}}, {"0/4", std::pair{0u, 4u}},
      {"4/4", std::nullopt},      {"0/0", std::nullopt},      {"1", std::nullopt},
      {"-1/4", std::nullopt},     {"+1/4", std::nullopt},     {"1/4x", std::nullopt},
      {"/4", std::nullopt},       {"1/", std::nullopt},       {"1 /4", std::nullopt},
      {"99999999999/2", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_shard(c.text);
    ASSERT_EQ(parsed.has_value(), c.shard.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->index, c.shard->first) << c.text;
    EXPECT_EQ(parsed->count, c.shard->second) << c.text;
  }
}

// The documented hash, pinned: other processes and machines must agree on it.
TEST(Shard, FnvOneAOfTheMpnModuloTheCount) {
  EXPECT_EQ(shard_of("LM358", 4), 2u);  // FNV-1a 64 = 0xa6cf27e37b97495e
  EXPECT_EQ(shard_of("NE555", 4), 1u);  // 0x84bd5579e470ba9d
  EXPECT_EQ(shard_of("LM358", 7), 1u);
  EXPECT_EQ(shard_of("", 7), 2u);  // the offset basis itself
  EXPECT_EQ(shard_of("LM358", 1), 0u);
}

}  // namespace
}  // namespace vellix::chip

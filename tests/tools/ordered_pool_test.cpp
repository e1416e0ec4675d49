// Parallel work, results in order: what the catalogue relies on to put its
// chips on the page in listing order while reading them on every core.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ordered_pool.hpp"

namespace vellix::testing {
namespace {

TEST(OrderedPool, ResultsComeInOrderAndPrepareRunsInOrder) {
  for (const unsigned threads : {1u, 2u, 7u}) {
    std::vector<std::size_t> prepared, taken;
    std::atomic<int> busy{0}, most{0};
    const bool all = tools::for_each_ordered(
        300, threads, [&](std::size_t i) { prepared.push_back(i); return std::to_string(i); },
        [&](std::size_t i, std::string p) {
          const int now = ++busy;
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          // Early items take longest, so later ones finish first.
          if (i % 7 == 0) std::this_thread::yield();
          --busy;
          return p + "!";
        },
        [&](std::size_t i, std::string out) {
          EXPECT_EQ(out, std::to_string(i) + "!");
          taken.push_back(i);
          return true;
        });
    EXPECT_TRUE(all);
    ASSERT_EQ(taken.size(), 300u) << threads;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i], i);
      EXPECT_EQ(prepared[i], i);
    }
    EXPECT_LE(most.load(), static_cast<int>(threads));
  }
}

TEST(OrderedPool, StopsAtTheFirstRefusal) {
  std::vector<std::size_t> taken;
  std::atomic<std::size_t> worked{0};
  const bool all = tools::for_each_ordered(
      10000, 4, [](std::size_t i) { return i; },
      [&](std::size_t, std::size_t p) { ++worked; return p; },
      [&](std::size_t i, std::size_t) { taken.push_back(i); return i < 5; });
  EXPECT_FALSE(all);
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  // Only a window's worth of work runs ahead of what was taken.
  EXPECT_LT(worked.load(), 100u);
}

}  // namespace
}  // namespace vellix::testing

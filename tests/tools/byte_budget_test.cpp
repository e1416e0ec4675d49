// The source budget: renders on several threads hold no more bytes at once
// than it allows, and one source larger than all of it still gets its turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tools/byte_budget.hpp"
#include "tools/limits.hpp"

namespace vellix::tools {
namespace {

TEST(ByteBudget, HoldsNoMoreThanItsCapacityAtOnce) {
  ByteBudget budget(100);
  std::atomic<std::uint64_t> held{0};
  std::atomic<std::uint64_t> most{0};
  std::vector<std::thread> workers;
  // Sizes of every sort, one larger than the whole budget.
  for (const std::uint64_t size : {60u, 60u, 30u, 250u, 40u, 100u, 1u, 70u}) {
    workers.emplace_back([&, size] {
      for (int round = 0; round < 50; ++round) {
        const BudgetHold hold(budget, size);
        const std::uint64_t now = held += std::min<std::uint64_t>(size, 100);
        std::uint64_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        held -= std::min<std::uint64_t>(size, 100);
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_LE(most.load(), 100u);
  EXPECT_GT(most.load(), 0u);
}

TEST(ByteBudget, AWaitingRenderGoesOnOnceRoomIsFreed) {
  ByteBudget budget(100);
  std::atomic<bool> second_in{false};
  std::thread second;
  {
    const BudgetHold first(budget, 70);
    second = std::thread([&] {
      const BudgetHold hold(budget, 40);
      second_in = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_in.load());  // 70 + 40 does not fit
  }
  second.join();
  EXPECT_TRUE(second_in.load());
}

TEST(ByteBudget, TheProcessBudgetIsOneModelsLimit) {
  EXPECT_EQ(source_budget().capacity(), max_step_bytes);
}

}  // namespace
}  // namespace vellix::tools

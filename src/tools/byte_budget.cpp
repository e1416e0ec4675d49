/*
 * Blocks callers until their bytes fit under a shared capacity.
 */
#include "tools/byte_budget.hpp"

#include <algorithm>

#include "tools/limits.hpp"

namespace vellix::tools {

std::uint64_t ByteBudget::acquire(std::uint64_t bytes) {
  // Uncapped, a request above capacity_ would wait forever.
  const std::uint64_t taken = std::min(bytes, capacity_);
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return used_ + taken <= capacity_; });
  used_ += taken;
  return taken;
}

void ByteBudget::release(std::uint64_t taken) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= std::min(taken, used_);
  }
  // Wakes all: waiters need different amounts, and a single one woken might not fit.
  freed_.notify_all();
}

ByteBudget& source_budget() {
  static ByteBudget budget(max_step_bytes);
  return budget;
}

}  // namespace vellix::tools

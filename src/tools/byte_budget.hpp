#pragma once
// How many source bytes the process's renders hold in memory at once,
// whatever the number of workers: a render waits until its source fits
// beside the others; one larger than the whole budget waits until it can
// run alone. Without it, `scan --jobs N` holds N whole models at once.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vellix::tools {

class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Waits for room and takes it; returns what was taken (at most the
  // capacity), which release() gives back.
  std::uint64_t acquire(std::uint64_t bytes);
  void release(std::uint64_t taken);

  std::uint64_t capacity() const { return capacity_; }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const std::uint64_t capacity_;
  std::uint64_t used_ = 0;
};

// Holds room for `bytes` for as long as it lives.
class BudgetHold {
 public:
  BudgetHold(ByteBudget& budget, std::uint64_t bytes)
      : budget_(budget), taken_(budget.acquire(bytes)) {}
  ~BudgetHold() { budget_.release(taken_); }
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;

 private:
  ByteBudget& budget_;
  std::uint64_t taken_;
};

// The process's one budget for sources read whole: the size limit of the
// largest of them, a 3D model (max_step_bytes), so memory stays near one
// model's worth whatever `--jobs` is.
ByteBudget& source_budget();

}  // namespace vellix::tools

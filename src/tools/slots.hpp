#pragma once
// A fixed number of places that concurrent work takes turns to occupy: the
// bound on how many requests are out at once, whichever chip they are for.

#include <condition_variable>
#include <mutex>

namespace vellix::tools {

class Slots {
 public:
  explicit Slots(unsigned count) : free_(count == 0 ? 1 : count) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  void acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned free_;
};

// Holds one place for as long as it lives.
class SlotHold {
 public:
  explicit SlotHold(Slots* slots) : slots_(slots) {
    if (slots_ != nullptr) slots_->acquire();
  }
  ~SlotHold() {
    if (slots_ != nullptr) slots_->release();
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  Slots* slots_;
};

}  // namespace vellix::tools

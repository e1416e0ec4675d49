#pragma once
// One renderer per chip at a time, across processes and machines sharing the
// library: an advisory lock (flock) on the chip's lock file. The file is
// made on first use and stays; only someone who may write the chip
// directory can make it, and only its owner can open it (mode 0600), so a
// reader of the library cannot hold a chip up.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "tools/error.hpp"

namespace vellix::chip {

class ChipLock {
 public:
  ChipLock() = default;
  ~ChipLock();
  ChipLock(ChipLock&& other) noexcept;
  ChipLock& operator=(ChipLock&& other) noexcept;
  ChipLock(const ChipLock&) = delete;
  ChipLock& operator=(const ChipLock&) = delete;

  // False when another process (or another lock in this one) holds the chip.
  bool held() const { return fd_ >= 0; }

 private:
  friend tools::Result<ChipLock> lock_chip(const std::filesystem::path& dir, bool wait);
  explicit ChipLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Locks the chip directory `dir` through its lock file (made when missing,
// never followed through a link; anything but a regular file there is
// refused with "{path}: not a regular file"). With `wait` false a chip that
// is already locked gives a lock that is not held; with `wait` true the call
// waits its turn. Fails with the system error when the lock file cannot be
// opened or made, or locked. The descriptor is closed on exec, so children
// never inherit the lock.
tools::Result<ChipLock> lock_chip(const std::filesystem::path& dir, bool wait);

struct ChipTurn {
  ChipLock lock;
  bool timed_out = false;  // another process still held the chip after `limit`
  // The lock file is a link or not a regular file: refused, not waited for.
  std::optional<tools::ErrorChain> refused;
};

// Waits up to `limit` for the chip `mpn` of the library; `waiting` is called
// once, before the wait, when another process holds it. A name that is not a
// plain chip name, or a chip directory whose lock file cannot be made or
// opened (gone, read-only), gives a lock that is not held: the render that
// follows reports the chip as it finds it.
ChipTurn wait_for_chip(std::string_view mpn, std::chrono::milliseconds limit,
                       const std::function<void()>& waiting);

// True for an error of lock_chip that refuses what stands at the lock's name.
bool is_refused_lock(const tools::ErrorChain& error);

}  // namespace vellix::chip

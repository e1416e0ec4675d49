#pragma once
// One renderer per chip at a time, across processes and machines sharing the
// library: an advisory lock (flock) on the chip directory itself, so there is
// no lock file to leave behind when a process dies.

#include <filesystem>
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

// Locks the chip directory `dir`. With `wait` false a chip that is already
// locked gives a lock that is not held; with `wait` true the call waits its
// turn. Fails with the system error when the directory cannot be opened or
// locked. The descriptor is closed on exec, so children never inherit the lock.
tools::Result<ChipLock> lock_chip(const std::filesystem::path& dir, bool wait);

// Waits for the chip `mpn` of the library. A name that is not a plain chip
// name, or a directory that cannot be locked, gives a lock that is not held:
// the render that follows reports the chip as it finds it.
ChipLock wait_for_chip(std::string_view mpn);

}  // namespace vellix::chip

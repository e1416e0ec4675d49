#include "chip/chip_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "chip/layout.hpp"

namespace vellix::chip {
namespace {

constexpr std::string_view not_regular = ": not a regular file";

// Another entry at the lock's name (a link, a FIFO, a directory) is never
// used: a lock taken through it could be shared with anything.
tools::Result<int> open_lock_file(const std::filesystem::path& dir) {
  // A chip directory that is itself a link leads out of the library: the lock
  // file (and every render after it) would land wherever the link points.
  struct stat dir_st {};
  if (::lstat(dir.c_str(), &dir_st) == 0 && S_ISLNK(dir_st.st_mode)) {
    return tools::ErrorChain(dir.string() + ": is a link");
  }
  const std::filesystem::path path = dir / lock_file;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return tools::ErrorChain(path.string() + ": is a link");
    // A directory there fails the write access as EISDIR.
    if (err == EISDIR) return tools::ErrorChain(path.string() + std::string(not_regular));
    return tools::ErrorChain::from_errno(err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return tools::ErrorChain(path.string() + std::string(not_regular));
  }
  return fd;
}

}  // namespace

ChipLock::~ChipLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

ChipLock::ChipLock(ChipLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ChipLock& ChipLock::operator=(ChipLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool is_refused_lock(const tools::ErrorChain& error) {
  const std::string& m = error.message();
  return !error.os_error() &&
         ((m.size() > not_regular.size() && m.ends_with(not_regular)) || m.ends_with(": is a link"));
}

tools::Result<ChipLock> lock_chip(const std::filesystem::path& dir, bool wait) {
  auto opened = open_lock_file(dir);
  if (!opened) return std::move(opened).error();
  const int fd = *opened;
  const int how = LOCK_EX | (wait ? 0 : LOCK_NB);
  while (::flock(fd, how) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return ChipLock();
    return tools::ErrorChain::from_errno(err);
  }
  return ChipLock(fd);
}

ChipTurn wait_for_chip(std::string_view mpn, std::chrono::milliseconds limit,
                       const std::function<void()>& waiting) {
  ChipTurn turn;
  if (!is_plain_mpn(mpn)) return turn;
  const std::filesystem::path dir = library_root() / std::string(mpn);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  bool told = false;
  // flock has no time limit of its own, so the wait asks again at short
  // intervals (a lock released meanwhile is taken within one of them).
  for (;;) {
    auto lock = lock_chip(dir, false);
    if (!lock) {
      if (is_refused_lock(lock.error())) turn.refused = std::move(lock).error();
      return turn;
    }
    if (lock->held()) {
      turn.lock = std::move(lock).value();
      return turn;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      turn.timed_out = true;
      return turn;
    }
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - now));
  }
}

}  // namespace vellix::chip

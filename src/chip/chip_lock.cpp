#include "chip/chip_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "chip/layout.hpp"

namespace vellix::chip {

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

tools::Result<ChipLock> lock_chip(const std::filesystem::path& dir, bool wait) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tools::ErrorChain::from_errno(errno);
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

ChipLock wait_for_chip(std::string_view mpn) {
  if (!is_plain_mpn(mpn)) return {};
  auto lock = lock_chip(library_root() / std::string(mpn), true);
  if (!lock) return {};
  return std::move(lock).value();
}

}  // namespace vellix::chip

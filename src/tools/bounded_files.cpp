/*
 * Reads a file whole under a size limit, and replaces one through a temporary renamed over it. The
 * two functions are independent and report failures through their return value.
 */
#include "tools/bounded_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fs = std::filesystem;

namespace vellix::tools {

Result<std::string> read_bounded(const fs::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorChain::from_errno(errno);
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return ErrorChain::from_errno(err);
    }
    if (n == 0) break;
    // Checked before the append, so data never outgrows max_bytes. With a limit of 100000, reads
    // of 65536 and 34464 pass; one byte more fails.
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return ErrorChain("larger than " + std::to_string(max_bytes) + " bytes");
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Status replace_file(const fs::path& path, std::string_view text) {
  const std::string context = "writing " + path.string();
  // Same directory, since rename cannot cross file systems.
  const fs::path temp =
      path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()));
  // A leftover of an earlier run with the same process id would block the
  // exclusive create.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return with_context(ErrorChain::from_errno(errno), context);
  // err is taken by value, so close and unlink cannot overwrite the errno being reported.
  auto fail = [&](int err, int open_fd) -> Status {
    if (open_fd >= 0) ::close(open_fd);
    ::unlink(temp.c_str());
    return with_context(ErrorChain::from_errno(err), context);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, fd);
    }
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is gone even when close fails, so -1 keeps fail from closing a number another
  // thread may have reused.
  if (::close(fd) != 0) return fail(errno, -1);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno, -1);
  return {};
}

}  // namespace vellix::tools

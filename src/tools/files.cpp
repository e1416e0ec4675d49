#include "tools/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::tools {

fs::path temp_base() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr ? fs::path(tmp) : fs::path("/tmp");
}

Result<fs::path> scratch_dir(std::string_view name) {
  // The name becomes exactly one path component; anything that could climb
  // out of the temporary directory is refused before the recursive removal.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return ErrorChain::from_errno(EINVAL);
  }
  fs::path dir = temp_base() / (std::string(name) + "-" + std::to_string(::getpid()));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ErrorChain::from_os(ec);
  return dir;
}

Result<std::string> read_bytes(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorChain::from_errno(errno);
  std::string data;
  // Growing a large string step by step costs far more than the read itself
  // (every doubling maps fresh memory), so size it once when the size is known.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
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
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<std::string> read_bytes_at_most(const fs::path& path, std::size_t limit) {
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
    if (data.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return ErrorChain::from_errno(EFBIG);
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<std::string> read_text(const fs::path& path) {
  auto bytes = read_bytes(path);
  const std::string context = "reading " + path.string();
  if (!bytes) return with_context(std::move(bytes).error(), context);
  if (!is_valid_utf8(*bytes)) {
    return with_context(ErrorChain("stream did not contain valid UTF-8"), context);
  }
  return std::move(bytes).value();
}

namespace {

// Writes all of `text` to `fd` and closes it, whatever happens.
Status write_and_close(int fd, std::string_view text, const std::string& context) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return with_context(ErrorChain::from_errno(err), context);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return with_context(ErrorChain::from_errno(errno), context);
  return {};
}

}  // namespace

Status write_text(const fs::path& path, std::string_view text) {
  const std::string context = "writing " + path.string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return with_context(ErrorChain::from_errno(errno), context);
  return write_and_close(fd, text, context);
}

Status write_private_text(const fs::path& path, std::string_view text) {
  const std::string context = "writing " + path.string();
  ::unlink(path.c_str());
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return with_context(ErrorChain::from_errno(errno), context);
  return write_and_close(fd, text, context);
}

Status write_atomically(const fs::path& path, std::string_view text) {
  const std::string context = "writing " + path.string();
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The name is ours alone (process id, a counter, O_EXCL): two writers in
  // one directory never share a temporary file, and a planted one is refused.
  static unsigned counter = 0;
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                  std::to_string(counter++));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return with_context(ErrorChain::from_errno(errno), context);
  if (auto written = write_and_close(fd, text, context); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return with_context(ErrorChain::from_errno(err), context);
  }
  return {};
}

}  // namespace vellix::tools

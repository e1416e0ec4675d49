#include "tools/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/digest.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::tools {

fs::path temp_base() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr ? fs::path(tmp) : fs::path("/tmp");
}

std::string fitting_name_part(std::string_view part, std::size_t fixed) {
  constexpr std::size_t name_max = 255;
  if (fixed + part.size() <= name_max) return std::string(part);
  char tail[18];
  std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(fnv1a_64(part)));
  const std::size_t room = fixed + 17 < name_max ? name_max - fixed - 17 : 0;
  return std::string(part.substr(0, room)) + tail;
}

Result<fs::path> scratch_dir(std::string_view name) {
  // The name becomes exactly one path component, so the directory cannot
  // land outside the temporary directory.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return ErrorChain::from_errno(EINVAL);
  }
  // A fresh name each time, made by this call alone (mkdtemp never takes an
  // existing entry): in a shared directory, whatever another user set up
  // under a name we would guess is never ours to use or to remove.
  const fs::path base = temp_base();
  std::error_code ec;
  if (!base.empty()) fs::create_directories(base, ec);  // a missing base is made, as always
  std::string pattern = (base / (std::string(name) + "-XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) return ErrorChain::from_errno(errno);
  return fs::path(pattern);
}

Result<fs::path> scratch_space(std::string_view name) {
  auto made = scratch_dir(name);
  if (made) return made;
  return with_context(std::move(made).error(),
                      "mkdir " + (temp_base() / (std::string(name) + "-XXXXXX")).string() +
                          " (scratch space)");
}

namespace {

constexpr std::string_view over_limit_prefix = "file is larger than the ";

ErrorChain over_limit(std::uint64_t limit) {
  return ErrorChain(std::string(over_limit_prefix) + size_text(limit) + " limit");
}

}  // namespace

bool is_size_limit_error(const ErrorChain& error) {
  return error.message().rfind(over_limit_prefix, 0) == 0;
}

Result<std::string> read_bytes(const fs::path& path, std::uint64_t limit, FileStamp* stamp,
                               Links links) {
  return read_bytes_at(AT_FDCWD, path.c_str(), limit, stamp, links);
}

Result<std::string> read_bytes_at(int dir_fd, const char* name, std::uint64_t limit,
                                  FileStamp* stamp, Links links) {
  // Non-blocking open: a FIFO planted at a source's name must not hang us
  // before it is refused.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                                            (links == Links::refuse ? O_NOFOLLOW : 0));
  if (fd < 0) return ErrorChain::from_errno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return ErrorChain::from_errno(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return ErrorChain("not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return over_limit(limit);
  }
  if (stamp != nullptr) {
    stamp->size = static_cast<std::uint64_t>(st.st_size);
    stamp->mtime_ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp->mode = st.st_mode & 07777;
  }
  std::string data;
  // Growing a large string step by step costs far more than the read itself
  // (every doubling maps fresh memory), so size it once when the size is known.
  try {
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return ErrorChain::from_errno(ENOMEM);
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
    // A file that grows while it is read is held to the same limit.
    if (static_cast<std::uint64_t>(n) > limit - data.size()) {
      ::close(fd);
      return over_limit(limit);
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<std::string> read_text(const fs::path& path, std::uint64_t limit) {
  auto bytes = read_bytes(path, limit);
  const std::string context = "reading " + path.string();
  if (!bytes) {
    if (is_size_limit_error(bytes.error())) {
      std::string message = context + ": " + bytes.error().message();
      return with_context(std::move(bytes).error(), std::move(message));
    }
    return with_context(std::move(bytes).error(), context);
  }
  if (auto text = check_text(*bytes, path); !text) return std::move(text).error();
  return std::move(bytes).value();
}

Status check_text(std::string_view bytes, const fs::path& path) {
  if (is_valid_utf8(bytes)) return {};
  return with_context(ErrorChain("stream did not contain valid UTF-8"), "reading " + path.string());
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

}  // namespace vellix::tools

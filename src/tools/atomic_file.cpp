#include "tools/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace fs = std::filesystem;

namespace vellix::tools {
namespace {

// A name still taken (another temporary of ours open beside it, or a leftover
// of an earlier process with the same id) is passed by, never removed.
constexpr int create_attempts = 64;

}  // namespace

AtomicFile::AtomicFile(fs::path destination) : destination_(std::move(destination)) {}

AtomicFile::~AtomicFile() {
  discard();
}

void AtomicFile::discard() {
  if (state_ != State::committed) state_ = State::failed;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  guard_ = TemporaryGuard();
}

Status AtomicFile::open() {
  if (state_ != State::fresh)
    return state_ == State::open ? Status() : ErrorChain::from_errno(EBADF);
  const fs::path dir = destination_.parent_path();
  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    fs::path candidate =
        dir / (".vx-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    // Registered before it exists, so no moment passes where a signal would
    // leave it behind.
    TemporaryGuard guard(candidate, CleanupKind::file);
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      state_ = State::open;
      temporary_ = std::move(candidate);
      guard_ = std::move(guard);
      return {};
    }
    if (errno != EEXIST) {
      state_ = State::failed;
      return ErrorChain::from_errno(errno);
    }
  }
  state_ = State::failed;
  return ErrorChain::from_errno(EEXIST);
}

Status AtomicFile::write(std::string_view bytes) {
  if (state_ != State::open) {
    if (state_ != State::fresh) return ErrorChain::from_errno(EBADF);
    if (auto made = open(); !made) return made;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      discard();
      return ErrorChain::from_errno(err);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status AtomicFile::commit(Flush flush) {
  // A file whose writing failed is never put in place, not even empty.
  if (state_ == State::fresh) {
    if (auto made = open(); !made) return made;
  }
  if (state_ != State::open) return ErrorChain::from_errno(EBADF);
  // A full disk can surface only at the flush or the close.
  if (flush == Flush::now && ::fsync(fd_) != 0 && errno != EINVAL) {
    const int err = errno;
    discard();
    return ErrorChain::from_errno(err);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    discard();
    return ErrorChain::from_errno(err);
  }
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    const int err = errno;
    discard();
    return ErrorChain::from_errno(err);
  }
  state_ = State::committed;
  temporary_.clear();
  guard_ = TemporaryGuard();
  return {};
}

Status AtomicBatch::add(const fs::path& path, std::string_view bytes) {
  auto file = std::make_unique<AtomicFile>(path);
  if (Status written = file->write(bytes); !written) {
    return with_context(std::move(written).error(), "writing " + path.string());
  }
  files_.push_back(std::move(file));
  return {};
}

Status AtomicBatch::commit() {
  std::vector<std::unique_ptr<AtomicFile>> files = std::move(files_);
  files_.clear();
  // One flush of each file system the batch writes to, through the
  // temporary opened first there: it reports a failed write to any file of
  // that file system since it was opened, and then no file of the batch is
  // replaced.
  std::vector<dev_t> flushed;
  for (const auto& file : files) {
    struct stat st {};
    if (::fstat(file->descriptor(), &st) != 0 ||
        (std::find(flushed.begin(), flushed.end(), st.st_dev) == flushed.end() &&
         ::syncfs(file->descriptor()) != 0)) {
      return with_context(ErrorChain::from_errno(errno), "writing " + file->destination().string());
    }
    flushed.push_back(st.st_dev);
  }
  Status first;
  for (const auto& file : files) {
    Status placed = file->commit(AtomicFile::Flush::done);
    if (!placed && first) {
      first = with_context(std::move(placed).error(), "writing " + file->destination().string());
    }
  }
  return first;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  AtomicFile file(path);
  Status done = file.write(bytes);
  if (done) done = file.commit();
  if (!done) return with_context(std::move(done).error(), "writing " + path.string());
  return {};
}

}  // namespace vellix::tools

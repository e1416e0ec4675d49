#pragma once
// The one way vellix writes a file into the library.
//
// The bytes go to a fresh, exclusively created hidden name in the same
// directory, are flushed to disk, and only the finished file is renamed over
// the final name. So:
//  - a link standing at the final name (symbolic or hard) is replaced, never
//    written through: its target keeps its contents;
//  - on any failure (full disk, interrupted download, oversized body) the old
//    file stays byte-identical and the temporary is removed;
//  - readers never see a half-written file.
// The temporary name is short (".vx-{pid}-{n}", the first free n) so that it
// fits wherever the final name does, and it is registered for removal on SIGINT/SIGTERM/SIGHUP.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "tools/cleanup.hpp"
#include "tools/error.hpp"

namespace vellix::tools {

class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path destination);
  // Removes the temporary unless committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary now rather than at the first write, so that a
  // failure to create can be told apart. Failure: the operating-system error.
  Status open();
  // Appends bytes; the temporary is created on first use. Failure: the
  // operating-system error itself, and the file is then abandoned (a later
  // commit fails too).
  Status write(std::string_view bytes);
  // Flushes, closes and renames the temporary over the destination (an empty
  // file when nothing was written). Failure: the operating-system error
  // itself; the destination is then untouched.
  Status commit() { return commit(Flush::now); }
  // The same; with Flush::done the caller has already flushed the whole
  // file system since the last write, and the file's own flush is left out.
  enum class Flush { now, done };
  Status commit(Flush flush);
  // The temporary's descriptor while it is open, else -1.
  int descriptor() const { return fd_; }

  const std::filesystem::path& destination() const { return destination_; }
  std::uint64_t size() const { return size_; }

 private:
  void discard();

  enum class State { fresh, open, failed, committed };
  State state_ = State::fresh;
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  TemporaryGuard guard_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Many small files replaced in one go (records refreshed across the library):
// each is written to its own temporary and renamed over its name exactly as
// AtomicFile does, but instead of one flush per file, one flush of each file
// system involved (syncfs) makes every temporary of the batch durable before
// any of them is renamed. A file is either the old one or the complete new
// one, as before; the renames reach the disk with the next flush.
class AtomicBatch {
 public:
  // The temporaries of one batch stay open and registered for removal on a
  // signal, and that table is small.
  static constexpr std::size_t capacity = 16;

  AtomicBatch() = default;
  // Temporaries not yet committed are removed; their destinations keep the
  // old contents.
  ~AtomicBatch() = default;
  AtomicBatch(const AtomicBatch&) = delete;
  AtomicBatch& operator=(const AtomicBatch&) = delete;

  // Writes `bytes` to a temporary beside `path`. Failure: "writing {path}"
  // over the cause, and the file is not part of the batch.
  Status add(const std::filesystem::path& path, std::string_view bytes);
  std::size_t size() const { return files_.size(); }
  bool full() const { return files_.size() >= capacity; }
  // Flushes, then renames every file into place; the batch is empty after.
  // When the flush fails no file is replaced; a file whose rename fails
  // keeps its old contents while the others are placed. Failure: the first
  // file's error ("writing {path}" over the cause).
  Status commit();

 private:
  std::vector<std::unique_ptr<AtomicFile>> files_;
};

// `bytes` as the whole new content of `path`, through an AtomicFile.
// Failure: "writing {path}" over the cause.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vellix::tools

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
#include <string_view>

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
  Status commit();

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

// `bytes` as the whole new content of `path`, through an AtomicFile.
// Failure: "writing {path}" over the cause.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vellix::tools

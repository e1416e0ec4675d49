#pragma once
// Whole-file helpers and per-process scratch directories.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/error.hpp"
#include "tools/limits.hpp"

namespace vellix::tools {

// The base for scratch names: $TMPDIR verbatim (even empty), or "/tmp" when unset.
std::filesystem::path temp_base();

// `part` when a file name of `fixed` other bytes plus `part` fits the 255
// bytes a name may have; else as much of `part` as fits, then "~" and 16 hex
// digits of a hash of the whole of it, so long parts that share a beginning
// still give different names.
std::string fitting_name_part(std::string_view part, std::size_t fixed);

// A fresh, empty directory "{temp_base}/{name}-XXXXXX" (six random
// characters) created by this call, owned by the user, mode 0700. Failure:
// the operating-system error itself, no outer message.
Result<std::filesystem::path> scratch_dir(std::string_view name);

// scratch_dir for a command's own scratch space. Failure: "mkdir
// {temp_base}/{name}-XXXXXX (scratch space)" over the operating-system error.
Result<std::filesystem::path> scratch_space(std::string_view name);

// The whole file as UTF-8 text, at most `limit` bytes (links followed; only a
// regular file is read). Failure (open, read, invalid UTF-8): "reading {path}"
// over the cause; over the limit: "reading {path}: file is larger than the
// {limit} limit".
Result<std::string> read_text(const std::filesystem::path& path,
                              std::uint64_t limit = max_text_source_bytes);

// What the file was when it was opened for reading.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  unsigned mode = 0;  // permission bits
};

enum class Links { follow, refuse };

// The whole file as bytes, at most `limit` bytes, from a regular file (a
// link at `path` followed, or refused with ELOOP). Failure: the
// operating-system error itself, or "file is larger than the {limit} limit",
// or "not a regular file". `stamp`, when given, is filled from the very file
// that was read.
Result<std::string> read_bytes(const std::filesystem::path& path, std::uint64_t limit,
                               FileStamp* stamp = nullptr, Links links = Links::follow);
// The same for `name` relative to the open directory `dir_fd` (AT_FDCWD: the
// working directory).
Result<std::string> read_bytes_at(int dir_fd, const char* name, std::uint64_t limit,
                                  FileStamp* stamp = nullptr, Links links = Links::follow);

// A source file read once, so that a render and the fingerprint recorded for
// it see the same bytes.
struct FileRead {
  std::string bytes;
  FileStamp stamp;
};

// `bytes` as the text of `path`: "reading {path}" over "stream did not
// contain valid UTF-8" when it is not, as read_text says it.
Status check_text(std::string_view bytes, const std::filesystem::path& path);

// Set on the error of read_bytes when the limit was the reason.
bool is_size_limit_error(const ErrorChain& error);

// Create or truncate `path` (mode 0666 less umask) and write `text` whole.
// For files outside the library (a user's own, which may well be links they
// made); everything written into the library goes through write_file_atomic.
// Failure: "writing {path}" over the cause.
Status write_text(const std::filesystem::path& path, std::string_view text);

// For predictable names in shared directories: removes whatever entry stands
// at `path` (a planted file or link), then creates a new owner-only (0600)
// file there without following links and writes `text` whole.
// Failure: "writing {path}" over the cause.
Status write_private_text(const std::filesystem::path& path, std::string_view text);

}  // namespace vellix::tools

#pragma once
// Whole-file helpers and per-process scratch directories.

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/error.hpp"

namespace vellix::tools {

// The base for scratch names: $TMPDIR verbatim (even empty), or "/tmp" when unset.
std::filesystem::path temp_base();

// A fresh, empty directory "{temp_base}/{name}-{pid}". A stale one is wiped
// first. Failure: the operating-system error itself, no outer message.
Result<std::filesystem::path> scratch_dir(std::string_view name);

// The whole file as UTF-8 text. Failure (open, read, invalid UTF-8):
// "reading {path}" over the cause.
Result<std::string> read_text(const std::filesystem::path& path);

// The whole file as bytes. Failure: the operating-system error itself.
Result<std::string> read_bytes(const std::filesystem::path& path);

// The whole file as bytes when it holds at most `limit` bytes; a longer file
// fails with EFBIG without being read past the limit.
Result<std::string> read_bytes_at_most(const std::filesystem::path& path, std::size_t limit);

// Create or truncate `path` (mode 0666 less umask) and write `text` whole.
// Failure: "writing {path}" over the cause.
Status write_text(const std::filesystem::path& path, std::string_view text);

// For predictable names in shared directories: removes whatever entry stands
// at `path` (a planted file or link), then creates a new owner-only (0600)
// file there without following links and writes `text` whole.
// Failure: "writing {path}" over the cause.
Status write_private_text(const std::filesystem::path& path, std::string_view text);

// Writes `text` to a fresh temporary name in the directory of `path` and
// renames it into place, so a reader sees the old file or the whole new one.
// An entry standing at `path` (a link included) is replaced, never written
// through. The file gets mode 0666 less umask.
// Failure: "writing {path}" over the cause; the temporary file is removed.
Status write_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace vellix::tools

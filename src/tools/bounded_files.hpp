#pragma once
// Reading files of unknown origin with a ceiling on their size, and putting a
// finished file in place so a reader never sees half of it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/error.hpp"

namespace vellix::tools {

// The whole file when it holds at most `max_bytes`. Failure: the
// operating-system error itself, or "larger than N bytes"; never reads past
// the ceiling, even when the file grows while it is read.
Result<std::string> read_bounded(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `text` to a fresh hidden name in `path`'s directory (created
// exclusively, so a planted link there is never followed), then renames it
// over `path`: a link standing at `path` is replaced, not written through.
// Failure: "writing {path}" over the cause; the temporary file is removed.
Status replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace vellix::tools

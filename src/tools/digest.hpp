#pragma once
// SHA-256 of a file, read in fixed-size pieces so any size costs the same memory.

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/error.hpp"

namespace vellix::tools {

// Lower-case hex SHA-256 of the file's bytes (links followed).
// Failure: "hashing {path}" over the cause.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace vellix::tools

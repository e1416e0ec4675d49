#pragma once
// SHA-256 of a file, read in fixed-size pieces so any size costs the same memory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/error.hpp"

namespace vellix::tools {

// Lower-case hex SHA-256 of the bytes of a regular file of at most `limit`
// bytes (links followed). Failure: "hashing {path}" over the cause.
Result<std::string> sha256_file(const std::filesystem::path& path, std::uint64_t limit);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// 64-bit FNV-1a of `bytes`: stable across machines and versions, for
// spreading and shortening names (never for telling contents apart).
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace vellix::tools

#pragma once
// Reads the library into the catalogue page's data and writes the page.

#include <chrono>
#include <filesystem>
#include <string>

#include "catalogue/catalogue.hpp"
#include "chip/layout.hpp"
#include "tools/error.hpp"
#include "tools/limits.hpp"

namespace vellix::library {

inline constexpr const char* catalogue_file = "index.html";

// Files read for the page larger than these are passed over, so a stray huge
// file cannot make the page cost unbounded memory.
inline constexpr std::uint64_t symbol_read_limit = tools::max_text_source_bytes;
inline constexpr std::uint64_t errors_read_limit = tools::mib;

// One chip as the page shows it. Never fails: what cannot be read is absent.
catalogue::Chip read_catalogue_chip(const chip::ChipDir& chip,
                                    std::chrono::system_clock::time_point now);

// The URL from a page in `page_dir` to `root`: "" when they are the same
// directory, else relative path segments, percent-encoded, ending in "/".
std::string library_url(const std::filesystem::path& root, const std::filesystem::path& page_dir);

// Every chip of chip::list_chips(root), in its order. Fails when the root cannot be listed.
tools::Result<catalogue::Page> read_catalogue(const std::filesystem::path& root,
                                              const std::filesystem::path& page_path,
                                              std::chrono::system_clock::time_point now);

struct CatalogueWritten {
  std::filesystem::path path;
  std::size_t chips = 0;
};

// Reads the library and writes the page to `page_path` atomically.
tools::Result<CatalogueWritten> write_catalogue(const std::filesystem::path& root,
                                                const std::filesystem::path& page_path);

}  // namespace vellix::library

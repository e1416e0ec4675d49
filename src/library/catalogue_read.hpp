#pragma once
// Reads the library into the catalogue page's data and writes the page: the
// page file itself and its data shards in a directory beside it.

#include <chrono>
#include <filesystem>
#include <string>

#include "catalogue/catalogue.hpp"
#include "chip/layout.hpp"
#include "freshness/state.hpp"
#include "tools/error.hpp"
#include "tools/limits.hpp"

namespace vellix::library {

inline constexpr const char* catalogue_file = "index.html";

// Files read for the page larger than these are passed over, so a stray huge
// file cannot make the page cost unbounded memory.
inline constexpr std::uint64_t symbol_read_limit = tools::max_text_source_bytes;
inline constexpr std::uint64_t errors_read_limit = tools::mib;

// One chip as the page shows it: its files, its freshness as `status` tells
// it, and its check verdict as `check` would give it (computed here, nothing
// written). Never fails: what cannot be read is absent.
// `probe_digest` as for catalogue_check.
catalogue::Chip read_catalogue_chip(const chip::ChipDir& chip,
                                    std::chrono::system_clock::time_point now,
                                    std::string* probe_digest = nullptr);

// The check verdict of one chip from its sources and its stored model
// measurement, by the check's pure path; the fit picture is named when one is
// on disk. `symbol_text` is the symbol source's bytes, empty when it has none;
// `state`, when given, is the chip's state as already read (else it is read).
// `probe_digest`, when given, receives the model digest whose cached
// measurement was looked up (left alone when none was).
catalogue::CheckFacts catalogue_check(const chip::ChipDir& chip, std::string symbol_text,
                                      const freshness::ChipState* state = nullptr,
                                      std::string* probe_digest = nullptr);

// The URL from a page in `page_dir` to `root`: "" when they are the same
// directory, else relative path segments, percent-encoded, ending in "/".
std::string library_url(const std::filesystem::path& root, const std::filesystem::path& page_dir);

// The directory beside the page that holds its data: "index.html" → "index.data".
std::filesystem::path catalogue_data_dir(const std::filesystem::path& page_path);

struct CatalogueWritten {
  std::filesystem::path path;
  std::size_t chips = 0;
};

// Reads the library chip by chip and writes the page to `page_path`, in
// memory that does not grow with the library. The shards go into a fresh
// generation directory inside catalogue_data_dir(page_path); the page, which
// names that generation, replaces the old one atomically last, so a reader
// sees either the old catalogue or the new one whole. Generations older than
// the one the replaced page named are removed afterwards.
tools::Result<CatalogueWritten> write_catalogue(const std::filesystem::path& root,
                                                const std::filesystem::path& page_path);

}  // namespace vellix::library

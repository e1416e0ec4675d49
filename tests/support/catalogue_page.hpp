#pragma once
#include <filesystem>

#include "support/run_program.hpp"

namespace vellix::testing {

// The shard generation directory a written catalogue page names.
std::filesystem::path page_generation(const std::filesystem::path& page);

// `vellix catalogue` over `library`, with `cache` as XDG_CACHE_HOME, run once
// every chip is past the time a just-changed chip needs before the page
// remembers its card (so a run after a change does take cards from the memo).
ProgramResult write_catalogue_settled(const std::filesystem::path& library,
                                      const std::filesystem::path& cache);

}  // namespace vellix::testing

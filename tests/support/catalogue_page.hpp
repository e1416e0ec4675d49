#pragma once
#include <filesystem>

namespace vellix::testing {

// The shard generation directory a written catalogue page names.
std::filesystem::path page_generation(const std::filesystem::path& page);

}  // namespace vellix::testing

#pragma once
// Times as the library's documents write them.

#include <cstdint>
#include <string>

namespace vellix::tools {

// "YYYY-MM-DDTHH:MM:SSZ" in UTC; any time before the epoch reads as the epoch.
std::string iso_timestamp(std::int64_t seconds_since_epoch);

}  // namespace vellix::tools

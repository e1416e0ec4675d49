#pragma once
// Splitting a library between independent processes without them talking to
// each other: every process computes the same shard for the same MPN.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellix::chip {

struct Shard {
  std::uint32_t index = 0;  // 0 .. count-1
  std::uint32_t count = 1;
};

// "K/N" with 0 <= K < N, both decimal without sign; anything else is nothing.
std::optional<Shard> parse_shard(std::string_view text);

// The 64-bit FNV-1a hash of the MPN's bytes, modulo the shard count. Fixed
// for good: changing it would move chips between shards of running jobs.
std::uint32_t shard_of(std::string_view mpn, std::uint32_t count);

inline bool in_shard(std::string_view mpn, const Shard& shard) {
  return shard_of(mpn, shard.count) == shard.index;
}

}  // namespace vellix::chip

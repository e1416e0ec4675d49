/*
 * Parses "K/N" into a shard and maps a chip name to a shard number by its hash, without any shared
 * state.
 */
#include "chip/shard.hpp"

#include <charconv>

#include "tools/digest.hpp"

namespace vellix::chip {
namespace {

std::optional<std::uint32_t> parse_number(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be used up, so "3x" is refused, as is "1/4/2", whose count part is "4/2".
  // Numbers above 4294967295 are refused through ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Shard> parse_shard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = parse_number(text.substr(0, slash));
  const auto count = parse_number(text.substr(slash + 1));
  if (!index || !count || *count == 0 || *index >= *count) return std::nullopt;
  return Shard{*index, *count};
}

std::uint32_t shard_of(std::string_view mpn, std::uint32_t count) {
  // A count of 0 gives shard 0 instead of a division by zero.
  return count == 0 ? 0 : static_cast<std::uint32_t>(tools::fnv1a_64(mpn) % count);
}

}  // namespace vellix::chip

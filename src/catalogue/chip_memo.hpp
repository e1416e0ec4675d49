#pragma once
// One chip's card facts as bytes and back, so that the next page can take a
// chip whose files did not change from the last one instead of reading and
// checking it again. The bytes are this build's own: a reader gets nothing
// back from bytes of another layout or from damaged ones, never a wrong chip.

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.hpp"

namespace vellix::catalogue {

// Changes whenever the layout below or what a card holds changes.
inline constexpr int chip_memo_layout = 1;

std::string encode_chip(const Chip& chip);
std::optional<Chip> decode_chip(std::string_view bytes);

}  // namespace vellix::catalogue

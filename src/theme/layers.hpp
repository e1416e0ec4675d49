#pragma once
// KiCad's footprint plots paint the solder paste and solder mask layers as
// translucent overlays over the copper (KiCad 7 to 9 default colours), which
// turns every pad a pale pink at thumbnail size. Pure text to text.

#include <string>
#include <string_view>

namespace vellix::theme {

// Drops every shape whose paint (fill and stroke, its own or inherited from
// its groups) is one of KiCad's paste or mask layer colours, front or back,
// and nothing else; groups stay, emptied. A document without such shapes
// comes back byte for byte.
std::string drop_paste_and_mask(std::string_view svg);

}  // namespace vellix::theme

#pragma once
// The extent of what an SVG document actually draws, and the re-framing of a
// plot whose page was sized for things the theme later removes (the footprint
// plot's page spans its long Value text, which the theme strips). Pure text
// functions: no I/O, no errors; a document they cannot measure with
// certainty is left as it is.

#include <optional>
#include <string>
#include <string_view>

#include "theme/theme.hpp"

namespace vellix::theme {

// The box, in the root's user units, covering every path, circle, ellipse,
// rect, line, polyline and polygon outside definitions, each grown by half its
// stroke width, under every transform of the groups around it (a turned
// circle or rect counts with the corners of its box). Nothing when the
// document draws nothing, or holds something whose extent this cannot know:
// text, images, references to other elements, nested documents, unreadable
// geometry or transforms.
std::optional<ViewBox> drawing_extent(std::string_view svg);

// Shrinks the root's view box (and its width and height, at the same scale)
// to `drawing` plus a margin of 5 % of its larger side, at least 0.5 mm.
// Never grows it: a view box the drawing already fills comes back byte for
// byte, and so does a root without a readable view box, width and height.
std::string fit_view_box(std::string_view svg, const ViewBox& drawing);

}  // namespace vellix::theme

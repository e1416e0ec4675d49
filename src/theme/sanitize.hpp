#pragma once
// Takes the active parts out of an SVG that came with a download (a
// hand-made footprint drawing) before it is themed into a thumbnail that a
// browser may open directly. Pure, linear in the input, never fails.

#include <string>
#include <string_view>

namespace vellix::theme {

// The SVG without what could run or reach out when it is opened:
//  - script, foreignObject, iframe, embed and object elements, with all
//    they hold, and any animation (set, animate…) that targets an href;
//  - every event attribute (a name, after any prefix, starting with "on");
//  - every href / xlink:href whose value is neither a fragment ("#id") nor
//    an embedded raster image (data:image/png, jpeg, gif or webp);
//  - DOCTYPE declarations (their internal subset could define entities that
//    expand into markup) and xml-stylesheet instructions.
// Names are compared without regard to case. Everything else is copied byte
// for byte; a tag or element left open at the end is dropped to the end.
std::string remove_active_content(std::string_view svg);

}  // namespace vellix::theme

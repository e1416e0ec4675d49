#pragma once
// The fields the wrapper's placed symbol carries. KiCad draws a placed
// symbol's own fields, not its library symbol's, so a placed symbol without
// them plots with a generic "U?" and no value. Pure text functions.

#include <string>
#include <string_view>

#include "render_sym/geometry.hpp"

namespace vellix::render_sym {

// The library symbol's Reference (its prefix followed by "?") and Value
// properties, as placed-symbol properties for a symbol standing unturned at
// `at` (sheet millimetres, y down): each at its library position carried to
// the sheet, with the library's effects, visibility and other settings kept
// as written. A field the block lacks, or whose text cannot be read, is left
// out; no fields, no text. Each property is one indented line block.
std::string placed_fields(std::string_view block, Point at);

}  // namespace vellix::render_sym

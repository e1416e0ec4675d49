#pragma once
// The render driver's status lines, printed as OK and WARN lines.

#include "library/render_chip.hpp"

namespace vellix::cli {

library::RenderSink console_render_lines();

}  // namespace vellix::cli

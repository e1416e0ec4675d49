/*
 * Passes the render driver's status lines to the console, through ok_line or warn_line by outcome.
 */
#include "cli/render_lines.hpp"

#include "cli/console.hpp"

namespace vellix::cli {

library::RenderSink console_render_lines() {
  return library::status_lines({[](std::string_view line) { ok_line(line); },
                                [](std::string_view line) { warn_line(line); }});
}

}  // namespace vellix::cli

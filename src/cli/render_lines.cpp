#include "cli/render_lines.hpp"

#include "cli/console.hpp"

namespace vellix::cli {

library::RenderLines console_render_lines() {
  return {[](std::string_view line) { ok_line(line); },
          [](std::string_view line) { warn_line(line); }};
}

}  // namespace vellix::cli

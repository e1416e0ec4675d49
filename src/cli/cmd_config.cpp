#include "chip/layout.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/inspect.hpp"
#include "tools/build_config.hpp"

namespace vellix::cli {

void run_config(const Cli&) {
  constexpr std::size_t width = 18;
  plain_line(padded_label("library root:", width) + chip::library_root().string());
  // Each lookup runs just before its line, so a slow `which` shows progress.
  plain_line(padded_label("kicad-cli:", width) + which_tool("kicad-cli"));
  plain_line(padded_label("tarnmesh:", width) + which_tool("tarnmesh"));
  plain_line(padded_label("service-tarnmesh:", width) + tools::build::default_service_url);
}

}  // namespace vellix::cli

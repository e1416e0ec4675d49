/*
 * Shows which library, tools and service address the program would use, as one JSON line or as
 * aligned text. Both forms draw on the same lookups. It changes no setting, and fails only when
 * standard output cannot be set aside for JSON.
 */
#include "chip/layout.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/inspect.hpp"
#include "cli/machine_reports.hpp"
#include "render_sym/symbol_export.hpp"
#include "tools/build_config.hpp"
#include "tools/service.hpp"

namespace vellix::cli {

void run_config(const Cli& cli) {
  // Shared by each label so the values line up; the longest, `service-tarnmesh:`, has 17
  // characters and leaves one space.
  constexpr std::size_t width = 18;
  const auto override_url = tools::service_url_override();
  if (!cli.value("json").empty()) {
    if (!begin_json_output()) {
      error_line("config failed: cannot set standard output aside");
      exit_with(1);
    }
    // Filled by position, so the values must stay in the order of the struct's fields; several
    // neighbours have the same source type, and a swap could compile unnoticed. Unlike the text
    // form, all lookups finish before anything is printed.
    ConfigReport report{chip::library_root(),
                        which_tool("kicad-cli"),
                        which_tool("tarnmesh"),
                        which_tool(render_sym::plotter_program),
                        tools::build::default_service_url,
                        tools::service_base_url(),
                        override_url.has_value()};
    write_json_line(config_json(report));
    return;
  }
  plain_line(padded_label("library root:", width) + chip::library_root().string());
  // Each lookup runs just before its line, so a slow `which` shows progress.
  plain_line(padded_label("kicad-cli:", width) + which_tool("kicad-cli"));
  plain_line(padded_label("tarnmesh:", width) + which_tool("tarnmesh"));
  plain_line(padded_label("service-tarnmesh:", width) + tools::build::default_service_url);
  // Added below the four lines scripts may read.
  plain_line(padded_label("service-quorral:", width) + which_tool(render_sym::plotter_program));
  // Shown only when an override is set; the line for the built-in address stays the same either
  // way.
  if (override_url) {
    plain_line(padded_label("renders use:", width) + *override_url + " (TARNMESH_SERVICE_API)");
  }
}

}  // namespace vellix::cli

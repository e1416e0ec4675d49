#include <string>
#include <string_view>

#include "cli/console.hpp"
#include "cli/handlers.hpp"
#include "cli/machine_reports.hpp"
#include "library/chip_state.hpp"
#include "library/layout.hpp"
#include "manifest/manifest.hpp"
#include "library/render_chip.hpp"

namespace vellix::cli {
namespace {

bool accepted_kind(std::string_view kind) {
  return kind == "all" || kind == "sym" || kind == "fp" || kind == "3d";
}

}  // namespace

void run_rerender(const RerenderArgs& args) {
  if (args.json && !begin_json_output()) {
    error_line("rerender failed: cannot set standard output aside");
    exit_with(1);
  }
  auto opened = library::open_chip(args.mpn);
  if (!opened) {
    error_line(opened.error().message());
    exit_with(1);
  }
  const library::ChipDir& chip = *opened;
  // Checked before any renderer runs, so a rejected value renders nothing.
  if (!accepted_kind(args.kind)) {
    error_line("unknown --kind `" + args.kind + "`; want all|sym|fp|3d");
    exit_with(1);
  }

  bool failed = false;
  RerenderResult result{chip.mpn, {}, {}, std::nullopt};
  library::StateRecorder recorder(chip);
  auto run = [&](std::string_view kind, std::string_view padded, const library::Renderer& renderer,
                 const std::filesystem::path& path) {
    if (args.kind != "all" && args.kind != kind) return;
    recorder.before(kind);
    tools::Status status = renderer(chip);
    if (!status) {
      recorder.after(kind, status.error().message());
      error_line(std::string(kind) + " failed: " + status.error().message());
      result.failures.push_back({std::string(kind), status.error().message()});
      failed = true;
    } else {
      recorder.after(kind, std::nullopt);
      ok_line(std::string(padded) + "→ " + path.string());
    }
    result.kinds.emplace_back(kind, static_cast<bool>(status));
  };
  const library::Renderers renderers = library::default_renderers();
  run("sym", "sym  ", renderers.sym, library::symbol_svg_path(chip));
  run("fp", "fp   ", renderers.fp, library::footprint_svg_path(chip));
  run("3d", "3d   ", renderers.threed,
      library::iso_png_path(chip, library::Orientation::asIs, library::PngSize::md));

  // Best effort: an unwritten state only leaves these kinds stale.
  (void)recorder.save();

  auto written = manifest::write_manifest(chip);
  if (written) {
    ok_line("manifest → " + written->string());
    result.manifest = *written;
  } else {
    warn_line("manifest write failed: " + written.error().message());
  }
  if (args.json) write_json_line(rerender_json(result));
  if (failed) exit_with(3);
}

}  // namespace vellix::cli

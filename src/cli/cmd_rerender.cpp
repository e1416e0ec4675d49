#include <string>
#include <string_view>

#include "cli/console.hpp"
#include "cli/handlers.hpp"
#include "library/chip_lock.hpp"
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
  auto opened = library::open_chip(args.mpn);
  if (!opened) {
    error_line(opened.error().message());
    exit_with(1);
  }
  const library::ChipDir& chip = *opened;
  const library::ChipLock turn = library::wait_for_chip(args.mpn);
  // Checked before any renderer runs, so a rejected value renders nothing.
  if (!accepted_kind(args.kind)) {
    error_line("unknown --kind `" + args.kind + "`; want all|sym|fp|3d");
    exit_with(1);
  }

  bool failed = false;
  auto run = [&](std::string_view kind, std::string_view padded, const library::Renderer& renderer,
                 const std::filesystem::path& path) {
    if (args.kind != "all" && args.kind != kind) return;
    tools::Status status = renderer(chip);
    if (!status) {
      error_line(std::string(kind) + " failed: " + status.error().message());
      failed = true;
    } else {
      ok_line(std::string(padded) + "→ " + path.string());
    }
  };
  const library::Renderers renderers = library::default_renderers();
  run("sym", "sym  ", renderers.sym, library::symbol_svg_path(chip));
  run("fp", "fp   ", renderers.fp, library::footprint_svg_path(chip));
  run("3d", "3d   ", renderers.threed,
      library::iso_png_path(chip, library::Orientation::asIs, library::PngSize::md));

  auto written = manifest::write_manifest(chip);
  if (written) {
    ok_line("manifest → " + written->string());
  } else {
    warn_line("manifest write failed: " + written.error().message());
  }
  if (failed) exit_with(3);
}

}  // namespace vellix::cli

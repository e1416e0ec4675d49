#include <string>
#include <string_view>

#include "cli/console.hpp"
#include "cli/handlers.hpp"
#include "library/layout.hpp"
#include "manifest/manifest.hpp"
#include "render_3d/render_3d.hpp"
#include "render_fp/footprint_export.hpp"
#include "render_sym/symbol_export.hpp"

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
  // Checked before any renderer runs, so a rejected value renders nothing.
  if (!accepted_kind(args.kind)) {
    error_line("unknown --kind `" + args.kind + "`; want all|sym|fp|3d");
    exit_with(1);
  }

  bool failed = false;
  auto run = [&](std::string_view kind, std::string_view padded, auto renderer,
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
  run("sym", "sym  ", render_sym::render_symbol, library::symbol_svg_path(chip));
  run("fp", "fp   ", render_fp::render_footprint, library::footprint_svg_path(chip));
  run("3d", "3d   ", render_3d::render_3d,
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

#include "library/render_chip.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include <nlohmann/json.hpp>

#include "manifest/json_writer.hpp"
#include "manifest/manifest.hpp"
#include "render_3d/render_3d.hpp"
#include "render_fp/footprint_export.hpp"
#include "render_sym/symbol_export.hpp"
#include "tools/files.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

struct KindRow {
  const char* kind;
  std::optional<fs::path> ChipDir::*source;
  Renderer Renderers::*renderer;
  bool RenderOutcome::*flag;
  fs::path (*reported_path)(const ChipDir&);
  const char* skip_line;
  const char* skip_message;
  const char* padded_kind;  // the kind padded to five columns
};

fs::path threed_reported_path(const ChipDir& chip) {
  return iso_png_path(chip, Orientation::asIs, PngSize::md);
}

const KindRow kRows[] = {
    {"sym", &ChipDir::symbol_source, &Renderers::sym, &RenderOutcome::sym_rendered,
     &symbol_svg_path, "sym  skipped: no .kicad_sym", "no .kicad_sym in chip dir", "sym  "},
    {"fp", &ChipDir::footprint_source, &Renderers::fp, &RenderOutcome::fp_rendered,
     &footprint_svg_path, "fp   skipped: no .kicad_mod", "no .kicad_mod in chip dir", "fp   "},
    {"3d", &ChipDir::step_source, &Renderers::threed, &RenderOutcome::threed_rendered,
     &threed_reported_path, "3d   skipped: no .step", "no .step in chip dir", "3d   "},
};

void emit(const std::function<void(std::string_view)>& sink, std::string_view line) {
  if (sink) sink(line);
}

// Each bookkeeping path is built from the library root as it reads now.
fs::path chip_file(std::string_view mpn, const char* name) {
  return library_root() / fs::path(std::string(mpn)) / name;
}

}  // namespace

Renderers default_renderers() {
  Renderers r;
  r.sym = [](const ChipDir& chip) { return render_sym::render_symbol(chip); };
  r.fp = [](const ChipDir& chip) { return render_fp::render_footprint(chip); };
  r.threed = [](const ChipDir& chip) { return render_3d::render_3d(chip); };
  return r;
}

Renderers default_renderers(const render_3d::Render3dOptions& threed) {
  Renderers r = default_renderers();
  r.threed = [threed](const ChipDir& chip) { return render_3d::render_3d(chip, threed); };
  return r;
}

std::string errors_document(const std::vector<KindFailure>& failures) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& f : failures) doc[f.kind] = f.message;
  return manifest::pretty_json(doc);
}

tools::Result<RenderOutcome> render_chip(std::string_view mpn, const RenderLines& lines) {
  return render_chip(mpn, lines, default_renderers());
}

tools::Result<RenderOutcome> render_chip(std::string_view mpn, const RenderLines& lines,
                                         const Renderers& renderers) {
  auto opened = open_chip(mpn);
  if (!opened) return std::move(opened).error();
  const ChipDir& chip = *opened;

  RenderOutcome outcome;
  outcome.mpn = std::string(mpn);
  for (const KindRow& row : kRows) {
    if (!(chip.*row.source)) {
      outcome.failures.push_back({row.kind, row.skip_message, true});
      emit(lines.warn, row.skip_line);
      continue;
    }
    const Renderer& render = renderers.*row.renderer;
    tools::Status status =
        render ? render(chip) : tools::Status(tools::ErrorChain("no renderer"));
    if (!status) {
      const std::string& message = status.error().message();
      outcome.failures.push_back({row.kind, message});
      emit(lines.warn, std::string(row.padded_kind) + "failed: " + message);
      continue;
    }
    outcome.*row.flag = true;
    emit(lines.ok, std::string(row.padded_kind) + "→ " + row.reported_path(chip).string());
  }

  if (outcome.all_rendered()) {
    // Removed as a file: a marker that is a directory is refused, not emptied.
    const fs::path marker = chip_file(mpn, pending_marker);
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) {
      auto cause = tools::ErrorChain::from_errno(errno);
      std::string message = "rm " + marker.string() + ": " + cause.message();
      return tools::with_context(std::move(cause), std::move(message));
    }
    (void)::unlink(chip_file(mpn, errors_file).c_str());
  } else {
    // Best effort: a stale or missing errors file never fails the render.
    (void)tools::write_text(chip_file(mpn, errors_file), errors_document(outcome.failures));
  }

  auto written = manifest::write_manifest(chip);
  if (written) {
    emit(lines.ok, "manifest → " + written->string());
  } else {
    emit(lines.warn, "manifest write failed: " + written.error().message());
  }
  return outcome;
}

}  // namespace vellix::library

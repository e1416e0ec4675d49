/*
 * Collects a chip's footprint, symbol pins and model geometry, hands them to the pure check and
 * writes the fit picture into the chip directory. The footprint is required, and a symbol that
 * exists must parse. The model degrades instead: a full probe first, then its bounding box, then
 * neither. A picture that cannot be written is reported inside the result, so the report still
 * reaches the caller.
 */
#include "library/check_chip.hpp"

#include <system_error>

#include "library/model_probe_run.hpp"
#include "manifest/manifest.hpp"
#include "tools/atomic_file.hpp"
#include "tools/files.hpp"
#include "tools/limits.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace vellix::library {

namespace {

// The model's box from the features file beside the chip; when there is none
// yet, tarnmesh measures the model into scratch space, so checking leaves the
// library as it found it (but for the fit picture).
std::optional<check::Box3> model_box(const chip::ChipDir& chip) {
  if (!chip.step_source) return std::nullopt;
  const fs::path stored = vellix::chip::features_path(chip);
  std::error_code ec;
  // A stored features file settles the answer: if it cannot be read or holds no box, the result is
  // empty and the model is not measured again.
  if (fs::is_regular_file(stored, ec)) {
    auto bytes = tools::read_bytes(stored, tools::max_features_bytes);
    if (!bytes) return std::nullopt;
    return manifest::parse_bbox(*bytes);
  }
  auto scratch = tools::scratch_dir("vellix-check-features");
  if (!scratch) return std::nullopt;
  const fs::path out = *scratch / "features.json";
  std::optional<check::Box3> box;
  // A tarnmesh that cannot start or exits with failure leaves the box empty; control still falls
  // through to the removal of the scratch directory.
  auto run = tools::run_captured({"tarnmesh", {"features", chip.step_source->string(), "--out", out.string()}});
  if (run && run->status.success()) {
    if (auto bytes = tools::read_bytes(out, tools::max_features_bytes)) box = manifest::parse_bbox(*bytes);
  }
  // The removal's error is ignored, so a leftover directory does not change the box returned.
  fs::remove_all(*scratch, ec);
  return box;
}

}  // namespace

tools::Result<ChipCheck> check_chip(const chip::ChipDir& chip) {
  // The fit picture is written into the chip directory: never through a link.
  if (!vellix::chip::stays_in_library(chip)) {
    return tools::ErrorChain("chip directory is a link out of the library: " + chip.dir.string());
  }
  if (!chip.footprint_source) return tools::ErrorChain("no .kicad_mod in " + chip.dir.string());
  check::Sources sources;
  sources.mpn = chip.mpn;

  const fs::path& mod = *chip.footprint_source;
  auto mod_text = tools::read_bytes(mod, tools::max_text_source_bytes);
  if (!mod_text) return tools::ErrorChain(mod.filename().string() + ": " + mod_text.error().message());
  auto footprint = kicad::read_footprint(std::move(mod_text).value());
  if (!footprint) return tools::ErrorChain(mod.filename().string() + ": " + footprint.error().message());
  sources.footprint = std::move(footprint).value();

  if (chip.symbol_source) {
    const fs::path& sym = *chip.symbol_source;
    auto sym_text = tools::read_bytes(sym, tools::max_text_source_bytes);
    if (!sym_text) return tools::ErrorChain(sym.filename().string() + ": " + sym_text.error().message());
    auto pins = kicad::read_symbol_pins(std::move(sym_text).value());
    if (!pins) return tools::ErrorChain(sym.filename().string() + ": " + pins.error().message());
    sources.symbol = std::move(pins).value();
  }
  sources.has_model = chip.step_source.has_value();
  if (chip.step_source) {
    auto probe = probe_model(*chip.step_source);
    if (probe) {
      sources.probe = std::move(probe).value();
    } else {
      // A failed probe does not fail the check: the reason travels with the sources and the box is
      // tried below.
      sources.probe_note = "model geometry not read (" + probe.error().message() + "), placed by its box";
    }
  }
  // A successful probe makes the box unnecessary, which also spares a possible tarnmesh run.
  if (!sources.probe) sources.model_box = model_box(chip);

  ChipCheck out;
  out.report = check::check_chip(sources);
  out.fit_svg = vellix::chip::fit_svg_path(chip);
  if (auto written = tools::write_file_atomic(out.fit_svg, check::fit_svg(sources.footprint, out.report)); !written) {
    out.fit_error = std::move(written).error();
  }
  return out;
}

}  // namespace vellix::library

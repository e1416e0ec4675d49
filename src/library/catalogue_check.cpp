// The check verdict as the catalogue shows it: the same pure check `vellix
// check` runs, over the same sources, but nothing is written and no tool is
// started: the model's geometry is what `check` left in the probe cache (found
// through the digest the chip's state holds, so no model is read or hashed),
// else the box of the stored features file.

#include <sys/stat.h>

#include <cstdint>
#include <system_error>

#include "check/check.hpp"
#include "kicad/parts.hpp"
#include "library/catalogue_read.hpp"
#include "library/chip_state.hpp"
#include "library/model_probe_run.hpp"
#include "manifest/manifest.hpp"
#include "tools/files.hpp"
#include "tools/limits.hpp"

namespace fs = std::filesystem;

namespace vellix::library {
namespace {

// The probe answer for the chip's model as it is now: only when the state's
// 3D record saw this very file (same size and time) and kept its digest.
std::optional<check::ModelProbe> recorded_probe(const chip::ChipDir& chip,
                                               const freshness::ChipState* known,
                                               std::string* looked_up) {
  if (!chip.step_source) return std::nullopt;
  std::optional<freshness::ChipState> read;
  if (known == nullptr) {
    read = read_state(chip);
    if (!read) return std::nullopt;
    known = &*read;
  }
  const auto record = known->kinds.find(chip::info(chip::Kind::three_d).name);
  if (record == known->kinds.end()) return std::nullopt;
  const auto st = chip::stat_file(chip, *chip.step_source);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  const std::int64_t mtime_ns =
      static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
  const auto digest = freshness::reusable_hash(&record->second, chip.step_source->filename().string(),
                                               static_cast<std::uint64_t>(st->st_size), mtime_ns);
  if (!digest) return std::nullopt;
  if (looked_up != nullptr) *looked_up = *digest;
  return cached_probe(*digest);
}

}  // namespace

catalogue::CheckFacts catalogue_check(const chip::ChipDir& chip, std::string symbol_text,
                                      const freshness::ChipState* state,
                                      std::string* probe_digest) {
  catalogue::CheckFacts out;
  if (chip::is_regular(chip, chip::fit_svg_path(chip))) {
    out.fit_svg = chip::fit_svg_path(chip).filename().string();
  }
  if (!chip.footprint_source) return out;
  auto fail = [&](const fs::path& file, const tools::ErrorChain& why) {
    out.verdict = catalogue::CheckVerdict::error;
    out.error = file.filename().string() + ": " + why.message();
    return out;
  };

  check::Sources sources;
  sources.mpn = chip.mpn;
  const fs::path& mod = *chip.footprint_source;
  auto mod_text = tools::read_bytes(mod, tools::max_text_source_bytes);
  if (!mod_text) return fail(mod, mod_text.error());
  auto footprint = kicad::read_footprint(std::move(mod_text).value());
  if (!footprint) return fail(mod, footprint.error());
  sources.footprint = std::move(footprint).value();
  if (chip.symbol_source) {
    if (symbol_text.empty()) {
      auto text = tools::read_bytes(*chip.symbol_source, tools::max_text_source_bytes);
      if (!text) return fail(*chip.symbol_source, text.error());
      symbol_text = std::move(text).value();
    }
    auto pins = kicad::read_symbol_pins(std::move(symbol_text));
    if (!pins) return fail(*chip.symbol_source, pins.error());
    sources.symbol = std::move(pins).value();
  }
  sources.has_model = chip.step_source.has_value();
  if (chip.step_source) sources.probe = recorded_probe(chip, state, probe_digest);
  if (chip.step_source && !sources.probe && chip::is_regular(chip, chip::features_path(chip))) {
    if (auto bytes = tools::read_bytes(chip::features_path(chip), tools::max_features_bytes)) {
      sources.model_box = manifest::parse_bbox(*bytes);
    }
  }

  const check::Report report = check::check_chip(sources);
  out.verdict = report.findings.empty() ? catalogue::CheckVerdict::ok
                                        : catalogue::CheckVerdict::findings;
  for (const check::Finding& f : report.findings) {
    out.findings.push_back({std::string(check::kind_name(f.kind)), f.message});
  }
  return out;
}

}  // namespace vellix::library

/*
 * Assembles a chip's manifest in memory from what is on disk at the time of the call. Each
 * expected output is looked up first, and a thumbnail gets an entry only when its file is there;
 * the 3D entry also takes its bounding box from the features file. Missing or malformed input
 * leaves an optional empty instead of stopping the build, so one absent thumbnail does not cost
 * the others. The hints depend on the chip's source files, not on the outputs found.
 */
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "manifest/manifest.hpp"

#include "tools/build_config.hpp"
#include "tools/files.hpp"
#include "tools/limits.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::manifest {
namespace {

// Replaces every "{mpn}" of the template (never of the inserted text).
std::string fill_mpn(std::string_view templ, std::string_view mpn) {
  static constexpr std::string_view key = "{mpn}";
  std::string out;
  std::size_t pos = 0;
  // With "AB1", "library/{mpn}/{mpn}.step" has hits at 8 and 14, so `pos` goes 0, 13, 19 and the
  // result is "library/AB1/AB1.step".
  for (std::size_t hit; (hit = templ.find(key, pos)) != std::string_view::npos;) {
    out.append(templ.substr(pos, hit - pos));
    out.append(mpn);
    pos = hit + key.size();
  }
  // The text after the last hit; without a hit `pos` is still 0 and the whole template is copied.
  out.append(templ.substr(pos));
  return out;
}

// "<MPN>" in these texts is left for the reader to fill in; only "{mpn}" is ever substituted, and
// this text does not pass through fill_mpn.
FullFidelity symbol_full_fidelity() {
  return {"symbol-creator (Quenvi)",
          std::string("POST ") + tools::build::symbol_creator_base +
              "/sym/create with this chip's pin metadata, then open <MPN>-viewer.html. Or for "
              "an existing .kicad_sym, run the ostrel generateBrandedViewer pipeline "
              "(ostrel/symbol-creator/lib/viewer-gen.js).",
          "Interactive Quenvi — pin hover tooltips, group highlights, click-to-pin sticky "
          "info, datasheet link, zoom/fit controls."};
}

FullFidelity footprint_full_fidelity() {
  return {"Tolvu (ostrel/viewer/kicad-footprint-viewer.js)",
          "Run generateFootprintViewer(<MPN>.kicad_mod) to produce <MPN>-tolvu.html — wraps "
          "the SVG with toolbar, layer toggle, measure tool, pad tooltips, solder-blob preview.",
          "Interactive Tolvu — pad hover tooltips with signal + dimensions, layer toggle (silk "
          "/ fab / courtyard / solder), Fusion-style measure tool, solder-blob jet-placement "
          "preview."};
}

FullFidelity three_d_full_fidelity(std::string_view mpn) {
  return {"orvane-step", fill_mpn("orvane-step view library/{mpn}/{mpn}.step", mpn),
          "Interactive STEP viewer — Fusion 360-feel components browser, smart-pick measure "
          "tool (mm + mils + angle), hover-inspect, geometry-based pin/contact detection (LGA, "
          "BGA, QFN, SOIC, through-hole). Backed by service-tarnmesh's same OCCT pipeline."};
}

struct Probe {
  std::string name;
  std::uint64_t size_bytes = 0;
};

// A regular file (links followed) gives its name and length; anything else nothing.
std::optional<Probe> probe(const chip::ChipDir& chip, const fs::path& candidate) {
  const auto st = chip::stat_file(chip, candidate);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  // File names may hold any bytes, but the document needs UTF-8. A repaired name is for display
  // and may no longer open the file.
  return Probe{tools::utf8_lossy(candidate.filename().native()),
               static_cast<std::uint64_t>(st->st_size)};
}

std::optional<SvgThumb> svg_entry(const chip::ChipDir& chip, const fs::path& candidate,
                                  FullFidelity ff) {
  // A regular file of length zero still yields an entry, with size 0; `ff` is dropped when there
  // is no file.
  auto p = probe(chip, candidate);
  if (!p) return std::nullopt;
  return SvgThumb{std::move(p->name), p->size_bytes, std::move(ff)};
}

std::optional<ThreeDThumb> three_d_entry(const chip::ChipDir& chip) {
  ThreeDThumb t;
  // One PNG of any orientation and size is enough for an entry; a features file alone is not.
  bool any = false;
  for (chip::Orientation o : chip::all_orientations) {
    auto& entry = t.orientations[static_cast<std::size_t>(o)];
    // Set before the files are probed, so an orientation without a PNG still carries its label and
    // rotation beside empty sizes.
    entry.label = chip::info(o).label;
    entry.rotation = chip::info(o).rotation;
    for (chip::PngSize s : chip::all_png_sizes) {
      auto p = probe(chip, chip::iso_png_path(chip, o, s));
      if (!p) continue;
      any = true;
      const auto& size = chip::info(s);
      // Width and height come from the size preset and are not read from the PNG; the name and
      // byte count come from the file.
      entry.sizes[static_cast<std::size_t>(s)] =
          PngEntry{std::move(p->name), size.width, size.height, p->size_bytes};
    }
  }
  if (!any) return std::nullopt;
  // Copied only after the loop, when the asIs sizes are complete. If only other orientations have
  // PNGs, `iso` stays empty although the entry exists.
  t.iso = t.orientations[static_cast<std::size_t>(chip::Orientation::asIs)].sizes;
  t.full_fidelity = three_d_full_fidelity(chip.mpn);
  const fs::path features_file = chip::features_path(chip);
  // An absent, unreadable or oversized features file costs only the bounding boxes: the error is
  // dropped and the thumbnails are kept.
  auto features = chip::is_regular(chip, features_file)
                      ? tools::read_bytes(features_file, tools::max_features_bytes)
                      : tools::Result<std::string>(tools::ErrorChain("no features file"));
  if (features) {
    t.bbox_mm = parse_bbox(*features);
    // Derived from the millimetre box, so the two boxes are either both present or both empty.
    if (t.bbox_mm) t.bbox_mils = bbox_to_mils(*t.bbox_mm);
  }
  return t;
}

}  // namespace

// All or nothing: a box is returned only when all three axes are good.
// {"bbox_mm":{"x":[0,5],"y":[0,4],"z":[0,1.2]}} gives {{0,5},{0,4},{0,1.2}}, and without "z" it
// gives nothing.
std::optional<BBox> parse_bbox(std::string_view bytes) {
  // The parser would stop silently at a NUL and accept what came before it.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  // A bounding box sits two levels deep; a deep nest only costs memory.
  if (!tools::json_depth_within(bytes, tools::max_json_depth)) return std::nullopt;
  nlohmann::json doc;
  try {
    // Throws on malformed text; catching the library's base exception turns that into "no box" for
    // the caller.
    doc = nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  const auto box = doc.find("bbox_mm");
  if (box == doc.end() || !box->is_object()) return std::nullopt;
  BBox out{};
  const char* axes[3] = {"x", "y", "z"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto axis = box->find(axes[i]);
    // The size is checked first because indexing a const array past its end is undefined. Elements
    // after the second are ignored.
    if (axis == box->end() || !axis->is_array() || axis->size() < 2) return std::nullopt;
    for (std::size_t j = 0; j < 2; ++j) {
      const auto& v = (*axis)[j];
      // get<double> would throw on a string or null, and this loop lies outside the try block.
      // Integers pass and are converted.
      if (!v.is_number()) return std::nullopt;
      out[i][j] = v.get<double>();
    }
  }
  return out;
}

double mm_to_mils(double mm) { return std::round((mm * 39.3700787) * 100.0) / 100.0; }

// Each bound is rounded on its own, so an extent taken from the mils box can differ in the last
// decimal from the converted millimetre extent.
BBox bbox_to_mils(const BBox& mm) {
  BBox out{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 2; ++j) out[i][j] = mm_to_mils(mm[i][j]);
  }
  return out;
}

std::vector<std::string> manifest_hints(const chip::ChipDir& chip) {
  // Adjacent literals join into one hint and only the commas separate hints, so a lost comma would
  // silently merge two of them.
  std::vector<std::string> hints = {
      "These thumbnails are sized for index / card / tooltip views. When the user clicks on "
      "one to see the full version, hand off to the matching full-fidelity tool listed in "
      "`thumbnails.<kind>.full_fidelity`.",
      "Vector thumbnails (symbol, footprint) scale infinitely — render at any size with no "
      "quality loss. The 3D PNG comes in three preset sizes (sm/md/lg); pick by the consuming "
      "UI's container width.",
      "All thumbnails share the canonical Orvane dark palette declared in `palette` — match "
      "your surrounding UI to it (e.g. card bg `palette.canvas_bg`, accent links "
      "`palette.accent_teal_bright`) so thumbnails don't visually clash.",
      "The dark canvas + 2.54 mm PCB grid + faint teal radial glow are baked into the SVGs (so "
      "they look correct standalone). If your container already provides those (e.g. Quenvi), "
      "don't double up.",
  };
  // Tests the source, not the PNG, so the hint appears even when no 3D thumbnail was rendered.
  if (chip.step_source) {
    hints.push_back(fill_mpn(
        "For 3D inspection: `orvane-step view library/{mpn}/{mpn}.step` opens the source STEP "
        "in an interactive viewer with measure tool + components browser.",
        chip.mpn));
  }
  if (chip.symbol_source) {
    hints.push_back(fill_mpn(
        "For the interactive symbol with pin tooltips and group highlights, point a Quenvi at "
        "library/{mpn}/{mpn}.kicad_sym.",
        chip.mpn));
  }
  if (chip.footprint_source) {
    hints.push_back(fill_mpn(
        "For the Tolvu footprint viewer (measure, pad tooltips, solder-blob jet preview), point "
        "at library/{mpn}/{mpn}.kicad_mod.",
        chip.mpn));
  }
  hints.push_back(
      "If a thumbnail entry is `null` in this manifest, the source file (.kicad_sym / "
      ".kicad_mod / .step) wasn't present in the chip dir at render time. tessling should "
      "populate it.");
  return hints;
}

Manifest build_manifest(const chip::ChipDir& chip, std::chrono::system_clock::time_point now) {
  Manifest m;
  m.mpn = chip.mpn;
  // The cast drops the fraction of a second: 12.9 s after the epoch counts as 12.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  m.generated_at_iso = iso_timestamp(static_cast<std::int64_t>(seconds));
  m.thumbnails.symbol = svg_entry(chip, chip::symbol_svg_path(chip), symbol_full_fidelity());
  m.thumbnails.footprint =
      svg_entry(chip, chip::footprint_svg_path(chip), footprint_full_fidelity());
  m.thumbnails.three_d = three_d_entry(chip);
  m.hints = manifest_hints(chip);
  return m;
}

// Reads the clock once and leaves the rest to the overload above, which gives a repeatable
// timestamp when the caller fixes `now`.
Manifest build_manifest(const chip::ChipDir& chip) {
  return build_manifest(chip, std::chrono::system_clock::now());
}

}  // namespace vellix::manifest

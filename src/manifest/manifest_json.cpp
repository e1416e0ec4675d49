/*
 * Turns a Manifest into JSON and puts it on disk as the chip's manifest. Small templates each
 * build one part of the document, and manifest_value joins them, so the sorted and the ordered
 * form share a single definition of the layout. The write_manifest overloads run as a chain: the
 * shortest supplies the current time, the next builds the Manifest, and the last renders the text
 * and writes it atomically. Failures come back as an error in the Result, with exceptions from
 * building turned into ENOMEM.
 */
#include <cerrno>
#include <optional>

#include <nlohmann/json.hpp>

#include "chip/layout.hpp"
#include "manifest/json_writer.hpp"
#include "manifest/manifest.hpp"
#include "theme/palette.hpp"
#include "tools/build_config.hpp"
#include "tools/atomic_file.hpp"
#include "tools/files.hpp"

namespace fs = std::filesystem;

namespace vellix::manifest {
namespace {

// One builder for both forms: `ordered_json` keeps the document's member
// order, `json` sorts members by key.
template <class Json>
Json full_fidelity_value(const FullFidelity& ff) {
  Json j = Json::object();
  j["tool"] = ff.tool;
  j["command"] = ff.command;
  j["description"] = ff.description;
  return j;
}

template <class Json>
Json svg_value(const std::optional<SvgThumb>& svg) {
  // A missing thumbnail still gets its key in the parent, with null as the value, so readers test
  // for null and not for an absent member.
  if (!svg) return Json(nullptr);
  Json j = Json::object();
  j["format"] = "svg";
  j["path"] = svg->path;
  j["sizeBytes"] = svg->size_bytes;
  j["fullFidelity"] = full_fidelity_value<Json>(svg->full_fidelity);
  return j;
}

template <class Json>
Json size_set_value(const SizeSet& sizes) {
  Json j = Json::object();
  for (chip::PngSize s : chip::all_png_sizes) {
    // The enum value doubles as the index into the set, so the order of PngSize and the slots of
    // SizeSet must stay in step.
    const auto& entry = sizes[static_cast<std::size_t>(s)];
    // Starts as null and becomes an object only when the size exists; a set holding just the
    // medium image therefore still lists the other sizes, each as null.
    Json v(nullptr);
    if (entry) {
      v = Json::object();
      v["path"] = entry->path;
      v["width"] = entry->width;
      v["height"] = entry->height;
      v["sizeBytes"] = entry->size_bytes;
    }
    j[chip::info(s).name] = std::move(v);
  }
  return j;
}

template <class Json>
Json bbox_value(const std::optional<BBox>& box) {
  if (!box) return Json(nullptr);
  Json j = Json::array();
  // Each axis becomes its own two-number array, giving a nested array with one pair per axis and
  // not a flat list of numbers.
  for (const auto& axis : *box) j.push_back(Json::array({axis[0], axis[1]}));
  return j;
}

template <class Json>
Json three_d_value(const std::optional<ThreeDThumb>& t) {
  if (!t) return Json(nullptr);
  Json j = Json::object();
  j["format"] = "png";
  j["pose"] = "iso";
  j["iso"] = size_set_value<Json>(t->iso);
  Json orientations = Json::object();
  // Walks the fixed orientation list, so an orientation without images still appears, with its
  // label and rotation beside null sizes.
  for (chip::Orientation o : chip::all_orientations) {
    const auto& e = t->orientations[static_cast<std::size_t>(o)];
    Json v = Json::object();
    v["label"] = e.label;
    v["rotation"] = e.rotation;
    v["sizes"] = size_set_value<Json>(e.sizes);
    orientations[chip::info(o).name] = std::move(v);
  }
  j["orientations"] = std::move(orientations);
  j["bboxMm"] = bbox_value<Json>(t->bbox_mm);
  j["bboxMils"] = bbox_value<Json>(t->bbox_mils);
  j["fullFidelity"] = full_fidelity_value<Json>(t->full_fidelity);
  return j;
}

template <class Json>
Json manifest_value(const Manifest& m) {
  Json j = Json::object();
  j["mpn"] = m.mpn;
  j["generatedBy"] = generated_by;
  j["generatedByVersion"] = tools::build::version;
  j["generatedAtIso"] = m.generated_at_iso;
  Json palette = Json::object();
  for (const auto& entry : theme::palette_entries) {
    palette[std::string(entry.key)] = std::string(entry.value);
  }
  j["palette"] = std::move(palette);
  Json thumbnails = Json::object();
  thumbnails["symbol"] = svg_value<Json>(m.thumbnails.symbol);
  thumbnails["footprint"] = svg_value<Json>(m.thumbnails.footprint);
  thumbnails["threeD"] = three_d_value<Json>(m.thumbnails.three_d);
  j["thumbnails"] = std::move(thumbnails);
  j["hints"] = m.hints;
  return j;
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const Manifest& m) {
  return manifest_value<nlohmann::ordered_json>(m);
}

nlohmann::json to_json(const Manifest& m) { return manifest_value<nlohmann::json>(m); }

// Goes through the ordered form so that the text lists members in the order manifest_value assigns
// them; moving an assignment there changes the written file.
std::string manifest_text(const Manifest& m) { return pretty_json(to_ordered_json(m)); }

tools::Result<fs::path> write_manifest(const chip::ChipDir& chip, const Manifest& manifest) {
  const fs::path path = chip::manifest_path(chip);
  std::string text;
  try {
    text = manifest_text(manifest);
  } catch (const std::exception&) {
    // Building a value can only fail for lack of memory.
    return tools::ErrorChain::from_errno(ENOMEM);
  }
  auto written = tools::write_file_atomic(path, text);
  if (!written) {
    // Callers show the system's own text, not the "writing {path}" context.
    const tools::ErrorChain& err = written.error();
    // Falls back to the whole error when it has no cause, since there is then no inner message to
    // unwrap.
    return err.cause() != nullptr ? *err.cause() : err;
  }
  return path;
}

tools::Result<fs::path> write_manifest(const chip::ChipDir& chip,
                                       std::chrono::system_clock::time_point now) {
  // Declared outside the try block so the value outlives it. The catch returns, so the dereference
  // below is reached only once a Manifest has been stored.
  std::optional<Manifest> manifest;
  try {
    manifest = build_manifest(chip, now);
  } catch (const std::exception&) {
    return tools::ErrorChain::from_errno(ENOMEM);
  }
  return write_manifest(chip, *manifest);
}

tools::Result<fs::path> write_manifest(const chip::ChipDir& chip) {
  return write_manifest(chip, std::chrono::system_clock::now());
}

}  // namespace vellix::manifest

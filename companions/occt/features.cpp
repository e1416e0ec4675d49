/*
 * Writes a Features value as indented JSON and recognises such text again. The check reads the
 * fields into a fresh Features, sends that back through the writer and compares bytes, so the
 * writer alone defines what a valid file looks like. A field added to the writer has to be read
 * back in the check as well; otherwise real files whose value there differs from the default stop
 * passing.
 */
#include "features.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "version.hpp"

namespace tarnmesh {

std::string features_text(const Features& f) {
  nlohmann::ordered_json doc;
  doc["bbox_mm"] = {{"x", {f.bbox_mm[0][0], f.bbox_mm[0][1]}},
                    {"y", {f.bbox_mm[1][0], f.bbox_mm[1][1]}},
                    {"z", {f.bbox_mm[2][0], f.bbox_mm[2][1]}}};
  // Subtracting brings float noise back even when the bounds are round: 0.3 - 0.1 is
  // 0.19999999999999998, which six decimals turn into 0.2.
  auto size = [&](int axis) {
    return std::round((f.bbox_mm[axis][1] - f.bbox_mm[axis][0]) * 1e6) / 1e6;
  };
  doc["size_mm"] = {{"x", size(0)}, {"y", size(1)}, {"z", size(2)}};
  doc["roots"] = f.roots;
  doc["solids"] = f.solids;
  doc["shells"] = f.shells;
  doc["faces"] = f.faces;
  doc["edges"] = f.edges;
  doc["volume_mm3"] = f.volume_mm3;
  doc["area_mm2"] = f.area_mm2;
  doc["colors"] = f.colors;
  doc["units"] = "mm";
  doc["generator"] = std::string("tarnmesh ") + kVersion;
  return doc.dump(2) + "\n";
}

namespace {

bool get_number(const nlohmann::ordered_json& v, double& out) {
  // Integers pass too; a 5 where the writer puts 5.0 is caught later by the byte comparison.
  if (!v.is_number()) return false;
  out = v.get<double>();
  return std::isfinite(out);
}

bool get_count(const nlohmann::ordered_json& doc, const char* key, std::size_t& out) {
  const auto it = doc.find(key);
  // The parser marks whole numbers without a minus sign as unsigned, so -1 and 3.0 are refused.
  if (it == doc.end() || !it->is_number_unsigned()) return false;
  out = it->get<std::size_t>();
  return true;
}

}  // namespace

bool is_features_text(const std::string& text) {
  // With false as the third argument, a syntax error gives a discarded value instead of an
  // exception.
  const auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  Features f;
  const auto box = doc.find("bbox_mm");
  if (box == doc.end() || !box->is_object()) return false;
  const char* axes[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    const auto axis = box->find(axes[a]);
    if (axis == box->end() || !axis->is_array() || axis->size() != 2) return false;
    if (!get_number((*axis)[0], f.bbox_mm[a][0]) || !get_number((*axis)[1], f.bbox_mm[a][1])) {
      return false;
    }
  }
  if (!get_count(doc, "roots", f.roots) || !get_count(doc, "solids", f.solids) ||
      !get_count(doc, "shells", f.shells) || !get_count(doc, "faces", f.faces) ||
      !get_count(doc, "edges", f.edges)) {
    return false;
  }
  const auto volume = doc.find("volume_mm3");
  const auto area = doc.find("area_mm2");
  if (volume == doc.end() || area == doc.end() || !get_number(*volume, f.volume_mm3) ||
      !get_number(*area, f.area_mm2)) {
    return false;
  }
  const auto colors = doc.find("colors");
  if (colors == doc.end() || !colors->is_array()) return false;
  for (const auto& c : *colors) {
    if (!c.is_string()) return false;
    f.colors.push_back(c.get<std::string>());
  }
  // Written again from what was read, it must come out the same: this rules
  // out reordered, missing, extra or retyped fields and another generator.
  return features_text(f) == text;
}

}  // namespace tarnmesh

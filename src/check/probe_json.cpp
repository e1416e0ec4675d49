// The model probe's answer, read back. Anything not understood reads as no
// probe, so the check falls back to the model's box.

#include <cmath>

#include <nlohmann/json.hpp>

#include "check/check.hpp"

namespace vellix::check {

namespace {

// The type test comes first because get<double> throws on a string, array or null; a JSON true is
// turned away too.
bool finite_number(const nlohmann::json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// Takes three [low, high] pairs in x, y, z order. Null, which stands in for an absent key, fails
// the array test.
std::optional<Box3> box_of(const nlohmann::json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Box3 b{};
  for (std::size_t a = 0; a < 3; ++a) {
    const auto& pair = v[a];
    if (!pair.is_array() || pair.size() != 2 || !finite_number(pair[0]) || !finite_number(pair[1])) {
      return std::nullopt;
    }
    b[a] = {pair[0].get<double>(), pair[1].get<double>()};
    // Equal ends pass, so a flat side such as [2, 2] is kept while [3, 2] rejects the whole box.
    if (b[a][0] > b[a][1]) return std::nullopt;
  }
  return b;
}

}  // namespace

std::optional<ModelProbe> parse_probe(std::string_view json) {
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  ModelProbe out;
  const auto box = box_of(doc.value("box", nlohmann::json()));
  if (!box) return std::nullopt;
  out.box = *box;
  // The const doc needs contains before [], which must not be given an absent key. Absent or null
  // leaves body empty; a malformed one rejects the whole probe.
  if (doc.contains("body") && !doc["body"].is_null()) {
    out.body = box_of(doc["body"]);
    if (!out.body) return std::nullopt;
  }
  // An absent key means no contacts, but an explicit null is rejected, unlike for body and mark.
  const auto& contacts = doc.value("contacts", nlohmann::json::array());
  if (!contacts.is_array()) return std::nullopt;
  for (const auto& c : contacts) {
    if (!c.is_array() || c.size() != 4) return std::nullopt;
    for (const auto& n : c) {
      if (!finite_number(n)) return std::nullopt;
    }
    out.contacts.push_back({c[0].get<double>(), c[1].get<double>(), c[2].get<double>(), c[3].get<double>()});
  }
  if (doc.contains("mark") && !doc["mark"].is_null()) {
    const auto& m = doc["mark"];
    if (!m.is_array() || m.size() != 3 || !finite_number(m[0]) || !finite_number(m[1]) || !finite_number(m[2])) {
      return std::nullopt;
    }
    out.mark = std::array<double, 3>{m[0].get<double>(), m[1].get<double>(), m[2].get<double>()};
  }
  return out;
}

}  // namespace vellix::check

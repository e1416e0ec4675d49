/*
 * Builds the JSON documents and coloured text lines that report on chips, the library, health,
 * configuration, renders and scans. Each function takes finished results and returns a value or a
 * string; nothing is printed here. Small builders such as verdict_json, kinds_json and
 * error_object supply the nested parts, and manifest::compact_json turns a document into text. The
 * scan functions give one document per call, told apart by "type": plan, chip or summary. The
 * library status can be had whole or as head, entries and tail, which must be joined in that
 * order.
 */
#include "cli/machine_reports.hpp"

#include "cli/console.hpp"
#include "manifest/json_writer.hpp"

namespace vellix::cli {
namespace {

using nlohmann::json;

// States without a case of their own show yellow, so a newly added one does too until it gets a
// case.
const char* colour_of(freshness::Freshness f) {
  switch (f) {
    case freshness::Freshness::fresh: return ansi::green;
    case freshness::Freshness::failed: return ansi::red;
    case freshness::Freshness::no_source: return ansi::dim;
    default: return ansi::yellow;
  }
}

// Gives each failure as a two-element array, ["kind","message"]. The reports put this under
// "errors", next to "failures", where failure_objects gives the same failures with their causes.
json failures_json(const std::vector<library::KindFailure>& failures) {
  json errors = json::array();
  for (const auto& f : failures) errors.push_back(json::array({f.kind, f.message}));
  return errors;
}

const char* service_source(bool overridden) {
  return overridden ? "TARNMESH_SERVICE_API" : "default";
}

}  // namespace

json error_object(std::string_view kind, const std::string& message,
                  const std::vector<std::string>& causes) {
  return {{"causes", causes}, {"kind", std::string(kind)}, {"message", message}};
}

json error_object(std::string_view kind, const tools::ErrorChain& error) {
  std::vector<std::string> causes;
  // Starts one step below the top, whose text already goes into "message". Causes run from the
  // outermost to the innermost; an error without a cause gives an empty array.
  for (const tools::ErrorChain* c = error.cause(); c != nullptr; c = c->cause()) {
    causes.push_back(c->message());
  }
  return error_object(kind, error.message(), causes);
}

json failure_objects(const std::vector<library::KindFailure>& failures) {
  json list = json::array();
  for (const auto& f : failures) list.push_back(error_object(f.kind, f.message, f.causes));
  return list;
}

json verdict_json(const freshness::Verdict& v) {
  json out = {{"state", std::string(freshness::freshness_name(v.freshness))}};
  // The key is left out when there is no reason, so readers must not count on finding it.
  if (v.reason != freshness::Reason::none) {
    out["reason"] = std::string(freshness::reason_text(v.reason));
  }
  return out;
}

json kinds_json(const library::ChipAssessment& a) {
  // Starting from an explicit object makes an empty list come out as {} and not null.
  json kinds = json::object();
  for (const auto& k : a.kinds) kinds[chip::info(k.kind).name] = verdict_json(k.verdict);
  return kinds;
}

std::string freshness_words(const library::ChipAssessment& a) {
  constexpr std::size_t word_width = 9;  // "no-source"
  std::string out;
  for (std::size_t i = 0; i < a.kinds.size(); ++i) {
    const auto& k = a.kinds[i];
    const std::string_view word = freshness::freshness_name(k.verdict.freshness);
    out += std::string(chip::info(k.kind).name) + "=" + colour_of(k.verdict.freshness) + std::string(word) +
           ansi::reset;
    // Padding is counted from the bare word, because `out` also holds colour codes that take no
    // room on screen. A five-letter word gets 9 - 5 + 2 = 6 spaces. The counts are unsigned, so no
    // word may be longer than 11. The last word gets no padding here; library_status_line adds it.
    if (i + 1 < a.kinds.size()) out.append(word_width - word.size() + 2, ' ');
  }
  return out;
}

std::string library_status_line(const library::ChipAssessment& a, std::size_t width) {
  std::string line = std::string(ansi::cyan) + a.mpn + ansi::reset;
  // The comparison keeps the unsigned subtraction from wrapping; a longer name is printed whole
  // and pushes its row to the right. With a width of 12, a name of 5 characters gets 7 spaces,
  // then the two that separate the columns.
  if (a.mpn.size() < width) line.append(width - a.mpn.size(), ' ');
  line += "  " + freshness_words(a);
  // "no-source" is the widest word: the pending column lines up after it.
  const std::string_view last = freshness::freshness_name(a.kinds.back().verdict.freshness);
  // The assessment must hold at least one kind, since back() on an empty list is undefined. The
  // padding follows the same sum as in freshness_words, whose word_width must stay equal to this
  // 9.
  line.append(9 - last.size() + 2, ' ');
  line += a.pending ? "pending" : "-";
  return line;
}

std::string chip_status_json(const chip::ChipDir& chip, const library::ChipAssessment& a) {
  // The error_code overload reports a missing or unreadable path as false and does not throw.
  auto regular = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
  };
  // "pending" is taken from the opened chip here, while library_status_entry takes it from the
  // assessment.
  json doc = {
      {"dir", chip.dir.string()},
      {"freshness", kinds_json(a)},
      {"mpn", chip.mpn},
      {"pending", chip.pending},
      {"schema", json_schema},
      {"sources",
       {{"mod", chip.footprint_source.has_value()},
        {"step", chip.step_source.has_value()},
        {"sym", chip.symbol_source.has_value()}}},
      {"thumbs",
       {{"3d", regular(chip::iso_png_path(chip, chip::Orientation::asIs,
                                             chip::PngSize::md))},
        {"fp", regular(chip::footprint_svg_path(chip))},
        {"sym", regular(chip::symbol_svg_path(chip))}}},
  };
  return manifest::compact_json(doc);
}

std::string library_status_entry(const library::ChipAssessment& a) {
  return manifest::compact_json(
      {{"freshness", kinds_json(a)}, {"mpn", a.mpn}, {"pending", a.pending}});
}

std::string library_status_tail(const std::filesystem::path& root) {
  // The members after "chips", in the order compact_json gives them.
  const std::string rest = manifest::compact_json({{"library", root.string()}, {"schema", json_schema}});
  // Dropping the opening '{' lets these members carry on the object begun by library_status_head:
  // the ']' closes the chips array, and the '}' at the end of `rest` closes the document.
  return "]," + rest.substr(1);
}

std::string library_status_json(const std::filesystem::path& root,
                                const std::vector<library::ChipAssessment>& chips) {
  std::string doc(library_status_head);
  for (std::size_t i = 0; i < chips.size(); ++i) {
    // Commas go only between entries, so two chips give "A,B" and an empty library leaves the
    // array empty.
    if (i > 0) doc += ',';
    doc += library_status_entry(chips[i]);
  }
  return doc + library_status_tail(root);
}

std::string health_json(const HealthReport& r) {
  // Both arms are wrapped in json because ?: needs one common type. An unknown version becomes
  // null, not an empty string.
  const auto version = [](const std::string& v) { return v.empty() ? json(nullptr) : json(v); };
  json doc = {
      {"kicad_cli", r.kicad_cli},
      {"library", {{"exists", r.library_exists}, {"path", r.library.string()}}},
      {"ok", all_healthy(r)},
      {"renders", {{"reachable", r.renders.reachable},
                   {"source", service_source(r.renders.overridden)},
                   {"url", r.renders.url}}},
      {"schema", json_schema},
      {"service", r.service},
      {"service_quorral", r.service_quorral},
      {"tarnmesh", r.tarnmesh},
      {"versions", {{"kicad_cli", version(r.kicad_cli_version)},
                    {"service_quorral", version(r.service_quorral_version)},
                    {"tarnmesh", version(r.tarnmesh_version)}}},
  };
  return manifest::compact_json(doc);
}

std::string config_json(const ConfigReport& c) {
  const auto located = [](const std::string& where) {
    // The placeholder is meant for people to read; in JSON a tool that was not found is null.
    return where == not_on_path ? json(nullptr) : json(where);
  };
  json doc = {
      {"kicad_cli", located(c.kicad_cli)},
      {"library", c.library.string()},
      {"renders", {{"source", service_source(c.renders_overridden)}, {"url", c.renders_url}}},
      {"schema", json_schema},
      {"service", c.service},
      {"service_quorral", located(c.service_quorral)},
      {"tarnmesh", located(c.tarnmesh)},
  };
  return manifest::compact_json(doc);
}

std::string rerender_json(const RerenderResult& r) {
  json kinds = json::object();
  bool ok = true;
  for (const auto& [kind, rendered] : r.kinds) {
    kinds[kind] = rendered ? "rendered" : "failed";
    // One kind that did not render makes the whole result not ok. With no kinds at all it stays
    // true.
    ok = ok && rendered;
  }
  json doc = {{"errors", failures_json(r.failures)},
              {"failures", failure_objects(r.failures)},
              {"kinds", std::move(kinds)},
              {"manifest", r.manifest ? json(r.manifest->string()) : json(nullptr)},
              {"mpn", r.mpn},
              {"ok", ok},
              {"schema", json_schema}};
  return manifest::compact_json(doc);
}

std::string scan_plan_line(const PlannedChip& chip) {
  json kinds = json::object();
  for (const auto& [kind, reason] : chip.reasons) kinds[kind] = reason;
  return manifest::compact_json({{"kinds", std::move(kinds)},
                                 {"mpn", chip.mpn},
                                 {"schema", json_schema},
                                 {"type", "plan"}});
}

std::string scan_chip_line(const PlannedChip& plan,
                           const tools::Result<library::RenderOutcome>& outcome,
                           const nlohmann::json* check) {
  json doc = {{"mpn", plan.mpn}, {"schema", json_schema}, {"type", "chip"}};
  // A null pointer means there is no check to report, and the key is left out. It is set before
  // the outcome is looked at, so a failed chip carries it too.
  if (check != nullptr) doc["check"] = *check;
  // When the chip as a whole failed there are no results per kind, so this form has "error" and
  // "failure" in place of "errors", "failures" and "kinds".
  if (!outcome) {
    doc["error"] = outcome.error().message();
    doc["failure"] = error_object("chip", outcome.error());
    doc["ok"] = false;
    return manifest::compact_json(doc);
  }
  const library::RenderOutcome& o = *outcome;
  json kinds = json::object();
  for (chip::Kind k : chip::all_kinds) {
    // A kind outside the plan was not due for rendering and is reported as fresh. A planned kind
    // that was not rendered gets its word from the failures below.
    if (!plan.kinds.has(k)) {
      kinds[chip::info(k).name] = "fresh";
    } else if (o.rendered(k)) {
      kinds[chip::info(k).name] = "rendered";
    }
  }
  bool failed = false;
  for (const auto& f : o.failures) {
    // Runs after the loop over all kinds, so a failure replaces a word set there.
    kinds[f.kind] = f.no_source ? "no-source" : "failed";
    // A missing source does not count against the chip: one kind rendered and one without a source
    // still gives "ok": true, while a single real failure gives false.
    failed = failed || !f.no_source;
  }
  doc["errors"] = failures_json(o.failures);
  doc["failures"] = failure_objects(o.failures);
  doc["kinds"] = std::move(kinds);
  doc["ok"] = !failed;
  return manifest::compact_json(doc);
}

std::string scan_summary_line(std::size_t chips, std::size_t failed, bool dry_run,
                              std::size_t busy, bool interrupted) {
  json doc = {{"chips", chips}, {"schema", json_schema}, {"type", "summary"}};
  // A dry run has "dry_run" in place of "failed", so a reader must check which of the two is
  // there.
  if (dry_run) {
    doc["dry_run"] = true;
  } else {
    doc["failed"] = failed;
  }
  // "busy" and "interrupted" appear only when they apply; a missing key means zero or false.
  if (busy > 0) doc["busy"] = busy;
  if (interrupted) doc["interrupted"] = true;
  return manifest::compact_json(doc);
}

}  // namespace vellix::cli

#pragma once
// The `--json` documents and the freshness lines of `status`: built from
// values, printed by the handlers.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/inspect.hpp"
#include "library/chip_state.hpp"
#include "chip/layout.hpp"
#include "library/render_chip.hpp"

namespace vellix::cli {

// The "schema" member of every JSON document vellix prints (docs/json.md).
// It moves only when a member changes its meaning or goes away; added
// members leave it alone.
inline constexpr int json_schema = 1;

// An error as an object: {"causes": [...], "kind": ..., "message": ...},
// the causes being the messages under the outermost one, outermost first.
nlohmann::json error_object(std::string_view kind, const std::string& message,
                            const std::vector<std::string>& causes);
nlohmann::json error_object(std::string_view kind, const tools::ErrorChain& error);
// One error object per failure, in order.
nlohmann::json failure_objects(const std::vector<library::KindFailure>& failures);

// {"reason": "...", "state": "stale"}; "reason" only when there is one.
nlohmann::json verdict_json(const freshness::Verdict& v);
// {"3d": {...}, "fp": {...}, "sym": {...}}
nlohmann::json kinds_json(const library::ChipAssessment& a);

// "sym=fresh      fp=stale      3d=no-source" with each word coloured.
std::string freshness_words(const library::ChipAssessment& a);
// One line of `status --all`: the MPN padded to `width`, the words, the marker.
std::string library_status_line(const library::ChipAssessment& a, std::size_t width);

// `status MPN --json`: what the five lines show, plus each kind's freshness.
std::string chip_status_json(const chip::ChipDir& chip, const library::ChipAssessment& a);
// `status --all --json`: the library root and one entry per chip.
std::string library_status_json(const std::filesystem::path& root,
                                const std::vector<library::ChipAssessment>& chips);
// The same document in pieces, for a library too large to hold at once: the
// head, the entries separated by ",", the tail.
inline constexpr std::string_view library_status_head = "{\"chips\":[";
std::string library_status_entry(const library::ChipAssessment& a);
std::string library_status_tail(const std::filesystem::path& root);

// `health --json`.
std::string health_json(const HealthReport& report);

// What `config` shows: where things are, and the address renders use.
struct ConfigReport {
  std::filesystem::path library;
  std::string kicad_cli;  // which_tool's answer
  std::string tarnmesh;
  std::string service_quorral;
  std::string service;  // the build's default base URL
  std::string renders_url;
  bool renders_overridden = false;
};
// `config --json`; a tool not on PATH is null.
std::string config_json(const ConfigReport& report);

// `rerender --json`: kind to "rendered" or "failed", the failures, the
// manifest's path (null when it could not be written).
struct RerenderResult {
  std::string mpn;
  std::vector<std::pair<std::string, bool>> kinds;  // run order
  std::vector<library::KindFailure> failures;
  std::optional<std::filesystem::path> manifest;
};
std::string rerender_json(const RerenderResult& r);

// `scan --json` lines. A plan line names each kind to render with its reason.
struct PlannedChip {
  std::string mpn;
  chip::KindSet kinds;  // handed to the driver: the kinds to render, and those to skip
  std::vector<std::pair<std::string, std::string>> reasons;  // kind, reason
  // The chip's state file as it stood when the chip was judged (--changed).
  std::optional<library::StateStamp> judged_at;
};
std::string scan_plan_line(const PlannedChip& chip);
// After a chip's render: each kind's result ("rendered", "failed",
// "no-source", or "fresh" for a kind the plan left alone) or the driver's error.
// With `check` (scan --check), the chip's check entry as `check --json` has it.
std::string scan_chip_line(const PlannedChip& plan,
                           const tools::Result<library::RenderOutcome>& outcome,
                           const nlohmann::json* check = nullptr);
// `chips` counts the chip lines; after a render, "busy" (chips another
// process held, left alone) and "interrupted" appear only when they apply.
std::string scan_summary_line(std::size_t chips, std::size_t failed, bool dry_run,
                              std::size_t busy = 0, bool interrupted = false);

}  // namespace vellix::cli

#pragma once
// The probes and report lines behind `status`, `health`, `config` and
// `touch-pending`, kept apart from the handlers so they run without exiting.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "chip/layout.hpp"
#include "tools/error.hpp"
#include "tools/service.hpp"

namespace vellix::cli {

inline constexpr std::string_view not_on_path = "(not on PATH)";

// Where `which` finds `program` (every line it printed, Unicode white space
// trimmed from both ends), or "(not on PATH)". Never fails.
std::string which_tool(std::string_view program);

// True when `program` could be started at all; its status and output do not count.
bool tool_starts(const std::string& program, const std::vector<std::string>& arguments);

// One GET of `health_url`: true when an answer with a final status below 400
// arrives within `timeout`. The transfer stops at the status: a slow or
// endless body does not turn a live service into an unreachable one.
bool probe_service(std::string_view health_url,
                   std::chrono::milliseconds timeout = tools::health_time_limit);

struct HealthReport {
  bool kicad_cli = false;
  bool tarnmesh = false;
  bool service = false;
  std::filesystem::path library;
  bool library_exists = false;
};

// Runs the four probes in order: kicad-cli, tarnmesh, the service's health
// endpoint at `health_url`, the library root.
HealthReport probe_health(std::string_view health_url);
bool all_healthy(const HealthReport& report);
// The four result lines, labels dimmed and padded so values start in column 19.
std::vector<std::string> health_lines(const HealthReport& report);

// `label` dimmed, followed by spaces up to `width` visible columns.
std::string padded_label(std::string_view label, std::size_t width);

// The five lines `status` prints for an opened chip.
std::vector<std::string> status_lines(const chip::ChipDir& chip);

// Creates `path` empty or truncates it (mode 0666 less umask).
// Failure: "touch {path}: {system error text}".
tools::Status touch_marker(const std::filesystem::path& path);

}  // namespace vellix::cli

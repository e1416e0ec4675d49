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

// One outside program as a probe found it.
struct ToolProbe {
  bool starts = false;  // it could be started; its status does not count
  // The first line it printed, when it succeeded and that line reads as a
  // version (short, printable); empty otherwise.
  std::string version;
};
ToolProbe probe_tool(const std::string& program, const std::vector<std::string>& arguments);

// One GET of `health_url`: true when an answer with a final status below 400
// arrives within `timeout`. The transfer stops at the status: a slow or
// endless body does not turn a live service into an unreachable one.
bool probe_service(std::string_view health_url,
                   std::chrono::milliseconds timeout = tools::health_time_limit);

// The render service the renders of this process would use.
struct RenderService {
  std::string url;          // base URL, as the renders use it
  bool overridden = false;  // from TARNMESH_SERVICE_API rather than the build's default
  bool reachable = false;
};

struct HealthReport {
  bool kicad_cli = false;
  bool tarnmesh = false;
  bool service = false;  // the build's default address
  std::filesystem::path library;
  bool library_exists = false;
  bool service_quorral = false;
  std::string kicad_cli_version;
  std::string tarnmesh_version;
  std::string service_quorral_version;
  RenderService renders;
};

// Runs the probes in order: kicad-cli, tarnmesh, the service's health
// endpoint at `health_url`, the library root, service-quorral, then the
// address in TARNMESH_SERVICE_API when that is the one renders use.
HealthReport probe_health(std::string_view health_url);
// Everything a render needs is there: the tools, the library, and the
// service at the address renders use (the default only when it is that one).
bool all_healthy(const HealthReport& report);
// The four result lines as they always were, then service-quorral, the
// address renders use when it is not the default, and the tools' versions;
// labels dimmed and padded so values start in column 19.
std::vector<std::string> health_lines(const HealthReport& report);

// A WARN line on standard error when `root` cannot be listed as the library
// (it does not exist, is no directory, or refuses a listing), naming
// TESSLING_LIBRARY; true when it warned. Commands that list the library call
// it first: their output and status stay what an empty library gives.
bool warn_library_root(const std::filesystem::path& root);

// `label` dimmed, followed by spaces up to `width` visible columns.
std::string padded_label(std::string_view label, std::size_t width);

// The five lines `status` prints for an opened chip.
std::vector<std::string> status_lines(const chip::ChipDir& chip);

// Creates `path` empty or truncates it (mode 0666 less umask).
// Failure: "touch {path}: {system error text}".
tools::Status touch_marker(const std::filesystem::path& path);

}  // namespace vellix::cli

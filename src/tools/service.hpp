#pragma once
// Client side of the render service (service-tarnmesh): submit a STEP file,
// poll an accepted job, fetch the finished image into a file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/error.hpp"

namespace vellix::tools {

inline constexpr std::chrono::milliseconds submit_time_limit{180000};
inline constexpr std::chrono::milliseconds poll_time_limit{15000};
inline constexpr std::chrono::milliseconds result_time_limit{30000};
inline constexpr std::chrono::milliseconds health_time_limit{5000};

struct ThumbnailRequest {
  std::string up_axis;  // sent verbatim as the query's upAxis
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string job_name;  // "X-Job-Name" of the submit
  std::string_view body;  // the STEP bytes, sent unchanged; the caller keeps them alive
  std::filesystem::path output_path;
};

// How long to wait for a queued job. Tests shorten the pause or count it.
struct PollPolicy {
  std::chrono::milliseconds pause{2000};
  int max_polls = 30;
  // Called for every pause instead of sleeping on the thread, when set.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// $TARNMESH_SERVICE_API (when set and valid UTF-8), else the build's default,
// with every trailing "/" removed; an empty value stays empty.
std::string service_base_url();

// $TARNMESH_SERVICE_API as service_base_url reads it, when it is the one in
// use (set and valid UTF-8); nothing when renders use the build's default.
std::optional<std::string> service_url_override();

// The health endpoint, always on the build's default base URL.
std::string service_health_url();

// Renders one image into `request.output_path`. The body is received into a
// hidden file beside the output and renamed over it only once complete, so a
// failure never replaces a good image with a partial one. The error's
// outermost message is the one to show.
Status render_via_service(const ThumbnailRequest& request, const PollPolicy& policy = {});

}  // namespace vellix::tools

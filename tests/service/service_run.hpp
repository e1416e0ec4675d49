#pragma once
// One image requested from a service under test into a fresh directory, the
// way render_3d asks for its first orientation; pauses are recorded instead
// of slept.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tools/service.hpp"

namespace vellix::tools {

struct ServiceRun {
  std::string mpn = "LM358";
  std::string body = "ISO-10303-21;";
  std::optional<int> max_polls;  // the program's own limit when unset
  testing::TempDir dir;
  std::vector<std::chrono::milliseconds> pauses;

  std::filesystem::path output() const { return dir / (mpn + "-3d-iso.png"); }

  Status render(const std::string& base) {
    testing::EnvGuard env("TARNMESH_SERVICE_API", base);
    ThumbnailRequest request;
    request.up_axis = "asIs";
    request.width = 320;
    request.height = 240;
    request.job_name = "thumbnail-iso-asIs-" + mpn + "-for-vellix";
    request.body = body;
    request.output_path = output();
    PollPolicy policy;
    if (max_polls) policy.max_polls = *max_polls;
    policy.sleep = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    return render_via_service(request, policy);
  }

  // Nothing but the image (if any) may be left in the directory.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(e.path().filename());
    }
    return names;
  }
};

}  // namespace vellix::tools

#include "render_3d/render_3d.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>

#include "tools/files.hpp"
#include "tools/limits.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace vellix::render_3d {

namespace {

std::string job_name(const char* orientation, const std::string& mpn) {
  return std::string("thumbnail-iso-") + orientation + "-" + mpn + "-for-vellix";
}

tools::Status render_one(const chip::ChipDir& chip, chip::Orientation o,
                         const tools::PollPolicy& poll) {
  // Read afresh for every orientation: nothing is carried between requests.
  auto bytes = tools::read_bytes(*chip.step_source, tools::max_step_bytes);
  if (!bytes) {
    if (tools::is_size_limit_error(bytes.error())) {
      return tools::ErrorChain(chip.step_source->string() + ": " + bytes.error().message());
    }
    return tools::with_context(std::move(bytes).error(), "read " + chip.step_source->string());
  }
  tools::ThumbnailRequest request;
  request.up_axis = chip::info(o).name;
  // The service draws the medium size; the manifest names its dimensions.
  request.width = chip::info(chip::PngSize::md).width;
  request.height = chip::info(chip::PngSize::md).height;
  request.job_name = job_name(chip::info(o).name, chip.mpn);
  request.body = std::move(bytes).value();
  request.output_path = chip::iso_png_path(chip, o, chip::PngSize::md);
  return tools::render_via_service(request, poll);
}

// Its outcome is of no interest: a missing or failing converter only means
// the manifest goes without a bounding box.
void ensure_features(const chip::ChipDir& chip) {
  const fs::path features = chip::features_path(chip);
  std::error_code ec;
  if (fs::is_regular_file(features, ec)) return;
  // The converter opens the name it is given; a dangling link planted there
  // would have it create a file wherever the link points.
  struct stat st {};
  if (::lstat(features.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(features.c_str());
  (void)tools::run_captured(
      {"tarnmesh", {"features", chip.step_source->string(), "--out", features.string()}});
}

}  // namespace

tools::Status render_3d(const chip::ChipDir& chip) { return render_3d(chip, {}); }

tools::Status render_3d(const chip::ChipDir& chip, const Render3dOptions& options) {
  if (!chip.step_source) return tools::ErrorChain("no .step in " + chip.dir.string());

  std::optional<tools::ErrorChain> first_failure;
  for (const chip::Orientation o : chip::all_orientations) {
    tools::Status done = render_one(chip, o, options.poll);
    if (!done && !first_failure) {
      first_failure = tools::ErrorChain("tarnmesh service render failed for " + chip.mpn + " (" +
                                        chip::info(o).name + "): " + done.error().message());
    }
  }
  ensure_features(chip);
  if (first_failure) return *first_failure;
  return {};
}

}  // namespace vellix::render_3d

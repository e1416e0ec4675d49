#include "render_3d/render_3d.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/cleanup.hpp"
#include "tools/files.hpp"
#include "tools/limits.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace vellix::render_3d {

namespace {

constexpr std::size_t orientation_count = chip::all_orientations.size();

std::string job_name(const char* orientation, const std::string& mpn) {
  return std::string("thumbnail-iso-") + orientation + "-" + mpn + "-for-vellix";
}

tools::Result<std::string> read_step(const chip::ChipDir& chip) {
  return tools::read_bytes(*chip.step_source, tools::max_step_bytes);
}

// The STEP bytes all six requests upload, or why there are none.
struct StepBytes {
  const std::string* bytes = nullptr;
  const tools::ErrorChain* read_error = nullptr;
};

tools::Status render_one(const chip::ChipDir& chip, chip::Orientation o, StepBytes step,
                         const Render3dOptions& options) {
  if (step.bytes == nullptr) {
    if (tools::is_size_limit_error(*step.read_error)) {
      return tools::ErrorChain(chip.step_source->string() + ": " + step.read_error->message());
    }
    return tools::with_context(*step.read_error, "read " + chip.step_source->string());
  }
  tools::ThumbnailRequest request;
  request.up_axis = chip::info(o).name;
  // The service draws the medium size; the manifest names its dimensions.
  request.width = chip::info(chip::PngSize::md).width;
  request.height = chip::info(chip::PngSize::md).height;
  request.job_name = job_name(chip::info(o).name, chip.mpn);
  request.body = *step.bytes;
  request.output_path = chip::iso_png_path(chip, o, chip::PngSize::md);
  tools::Status done;
  {
    tools::SlotHold hold(options.slots);
    done = tools::render_via_service(request, options.poll);
  }
  if (options.image_done) options.image_done();
  return done;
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
  // The converter writes this name itself. Ended midway, by its time limit or
  // by an interrupt, it may leave half a file, which would never be made again.
  const tools::TemporaryGuard unfinished(features, tools::CleanupKind::file);
  const auto run = tools::run_captured(
      {"tarnmesh", {"features", chip.step_source->string(), "--out", features.string()}});
  if (run && run->status.timed_out_after) ::unlink(features.c_str());
}

}  // namespace

tools::Status render_3d(const chip::ChipDir& chip) { return render_3d(chip, {}); }

tools::Status render_3d(const chip::ChipDir& chip, const Render3dOptions& options) {
  if (!chip.step_source) return tools::ErrorChain("no .step in " + chip.dir.string());

  // One read serves all six requests, so the six images show one model even
  // when the file changes meanwhile; a read that fails fails each of them alike.
  std::optional<tools::Result<std::string>> own;
  StepBytes step;
  if (options.step != nullptr) {
    step.bytes = &options.step->bytes;
  } else if (own.emplace(read_step(chip)); *own) {
    step.bytes = &own->value();
  } else {
    step.read_error = &own->error();
  }

  std::array<tools::Status, orientation_count> results;
  const unsigned workers =
      std::clamp<unsigned>(options.concurrency, 1, static_cast<unsigned>(orientation_count));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < orientation_count; i = next++) {
      results[i] = render_one(chip, chip::all_orientations[i], step, options);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  ensure_features(chip);
  for (std::size_t i = 0; i < orientation_count; ++i) {
    if (results[i]) continue;
    return tools::ErrorChain("tarnmesh service render failed for " + chip.mpn + " (" +
                             chip::info(chip::all_orientations[i]).name +
                             "): " + results[i].error().message());
  }
  return {};
}

}  // namespace vellix::render_3d

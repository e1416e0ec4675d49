/*
 * Compares the library with a revision and writes a page and a contact sheet showing the changed
 * chips before and after. The handler checks the options and makes the plan; worker threads then
 * render the planned chips into a scratch directory, and the page is written from those renders
 * once all threads are done. An interrupt or a chip that fails as a whole stops the run before the
 * page, whereas a single missing picture is only warned about. Statuses are returned up to the
 * handler rather than exiting midway, so the scratch directory is removed first.
 */
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chip/layout.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/interrupt.hpp"
#include "cli/jobs_option.hpp"
#include "library/diff_output.hpp"
#include "library/diff_plan.hpp"
#include "library/diff_render.hpp"
#include "tools/cleanup.hpp"
#include "tools/files.hpp"
#include "tools/process.hpp"
#include "tools/slots.hpp"

namespace fs = std::filesystem;

namespace vellix::cli {
namespace {

// Relative, so without an output option the page lands in the current directory.
inline constexpr const char* default_page = "vellix-diff.html";

// Removes the run's scratch space however the handler ends (a signal removes
// what the cleanup table holds).
struct Scratch {
  fs::path dir;
  tools::TemporaryGuard guard;
  // The body runs before the members are destroyed, so the directory is deleted while the guard
  // still exists. The error code form keeps a failed removal from throwing out of a destructor.
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Renders every changed chip, up to `jobs` at once; the children's output is
// kept from the terminal (a failure is told by its message).
std::vector<std::optional<library::ChipDiffRender>> render_all(const library::DiffPlan& plan,
                                                               const fs::path& scratch,
                                                               unsigned jobs,
                                                               std::vector<std::string>& errors,
                                                               bool& interrupted) {
  // One place per planned chip, filled by index, so the result keeps the plan's order whichever
  // thread finishes first. A place stays empty when its chip failed or was not reached before an
  // interrupt.
  std::vector<std::optional<library::ChipDiffRender>> renders(plan.chips.size());
  // Shared by pointer with the renderers of all workers, so it has to outlive them; the joins
  // below see to that.
  tools::Slots slots(jobs);
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  GracefulInterrupt interrupt;
  auto work = [&] {
    render_3d::Render3dOptions threed;
    threed.concurrency = jobs;
    threed.slots = &slots;
    const library::Renderers renderers = library::default_renderers(threed);
    for (;;) {
      // Asked only between chips: a worker finishes the chip it is on, then leaves without taking
      // another.
      if (GracefulInterrupt::requested()) return;
      // The atomic increment gives each index to one worker. With three chips and two workers, 0,
      // 1 and 2 are rendered, and 3 and 4 send the workers home.
      const std::size_t i = next++;
      if (i >= plan.chips.size()) return;
      // Made anew for each chip, so output does not pile up over the run.
      tools::ChildOutput children;
      tools::ChildOutputCapture capture(children);
      auto rendered = library::render_chip_diff(plan, plan.chips[i], scratch, renderers);
      // Taken only after the render, so chips render in parallel and just the storing of results
      // is serialised. The error list needs it, as push_back from two threads would be a race.
      std::lock_guard<std::mutex> lock(mutex);
      if (rendered) {
        renders[i] = std::move(rendered).value();
      } else {
        errors.push_back(plan.chips[i].mpn + ": " + rendered.error().message());
      }
    }
  };
  std::vector<std::thread> threads;
  // No more workers than chips: 8 jobs for 3 chips gives 3, and an empty plan still counts as 1.
  // The calling thread is one of them, which is why the loop starts at 1.
  const unsigned count = std::min<std::size_t>(jobs, std::max<std::size_t>(1, plan.chips.size()));
  for (unsigned t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  interrupted = GracefulInterrupt::requested();
  return renders;
}

nlohmann::json path_or_null(const fs::path& p) {
  return p.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.string());
}

// Null for a side that does not exist, so readers can tell it from a side whose pictures failed.
// Otherwise each kind has a picture member, null if there is none, while failures lists only the
// kinds that have a message.
nlohmann::json side_json(const library::DiffSide& side, const library::SidePictures& kept) {
  if (!side.present) return nullptr;
  nlohmann::json pictures = nlohmann::json::object();
  nlohmann::json failures = nlohmann::json::object();
  for (chip::Kind k : chip::all_kinds) {
    const auto i = static_cast<std::size_t>(k);
    pictures[chip::info(k).name] = path_or_null(kept.picture[i]);
    if (!side.failure[i].empty()) failures[chip::info(k).name] = side.failure[i];
  }
  pictures["fit"] = path_or_null(kept.fit);
  nlohmann::json check = nlohmann::json::object();
  // The check member holds either a summary with findings or an error, never both.
  if (side.report) {
    check["summary"] = check::summary(*side.report);
    check["findings"] = nlohmann::json::array();
    for (const auto& f : side.report->findings) check["findings"].push_back(f.message);
  } else {
    check["error"] = side.check_error;
  }
  return {{"check", check}, {"failures", failures}, {"pictures", pictures},
          {"problems", side.problems}};
}

// Renders and written chips are paired by index, so `written` must come from writing this same
// list in this same order.
nlohmann::json diff_json(const library::DiffPlan& plan,
                         const std::vector<library::ChipDiffRender>& renders,
                         const library::DiffWritten& written) {
  nlohmann::json chips = nlohmann::json::array();
  for (std::size_t i = 0; i < renders.size(); ++i) {
    const library::ChipDiffRender& r = renders[i];
    nlohmann::json kinds = nlohmann::json::array();
    for (chip::Kind k : chip::all_kinds) {
      if (r.diff.changed_kinds.has(k)) kinds.push_back(chip::info(k).name);
    }
    chips.push_back({{"after", side_json(r.after, written.chips[i].after)},
                     {"before", side_json(r.before, written.chips[i].before)},
                     {"change", library::change_name(r.diff.change)},
                     {"files", r.diff.changed_files},
                     {"kinds", kinds},
                     {"mpn", r.diff.mpn}});
  }
  return {{"chips", chips},
          {"commit", plan.commit},
          {"library", plan.root.string()},
          {"page", written.page.string()},
          {"pictures", written.pictures.string()},
          {"rev", plan.rev},
          {"schema", 1},
          {"sheet", written.sheet.string()}};
}

// Covers pictures that failed within a chip that was otherwise rendered. These are warnings and
// leave the exit status at 0.
void tell_failures(const library::ChipDiffRender& r) {
  const std::pair<const char*, const library::DiffSide*> sides[] = {{"before", &r.before},
                                                                    {"after", &r.after}};
  for (const auto& [name, side] : sides) {
    if (!side->present) continue;
    for (chip::Kind k : chip::all_kinds) {
      const std::string& why = side->failure[static_cast<std::size_t>(k)];
      if (!why.empty()) {
        warn_line(r.diff.mpn + ": " + name + " " + chip::info(k).name + " not rendered: " + why);
      }
    }
    for (const auto& p : side->problems) warn_line(r.diff.mpn + ": " + name + " " + p);
  }
}

// The renders and what is written from them; the scratch space is gone
// when this returns. Returns the exit status.
int diff_in_scratch(const library::DiffPlan& plan, const fs::path& page, unsigned jobs, bool json) {
  auto made = tools::scratch_space("vellix-diff");
  if (!made) {
    error_line("diff failed: " + made.error().message());
    return 1;
  }
  // Declared before any rendering, so each return below removes the directory.
  Scratch scratch{*made, tools::TemporaryGuard(*made, tools::CleanupKind::directory)};

  std::vector<std::string> errors;
  bool interrupted = false;
  auto rendered = render_all(plan, scratch.dir, jobs, errors, interrupted);
  // Tested before the errors, because an interrupted run leaves chips unrendered that have no
  // error to show for it.
  if (interrupted) {
    error_line("diff stopped by Ctrl-C; no page written");
    return interrupted_status;
  }
  std::vector<library::ChipDiffRender> renders;
  for (auto& r : rendered) {
    if (r) renders.push_back(std::move(*r));
  }
  for (const auto& e : errors) error_line(e);
  // Past this point each planned chip has its render: without an interrupt, a chip yields either a
  // render or an error.
  if (!errors.empty()) return 1;

  auto written = library::write_diff(plan, renders, page);
  if (!written) {
    error_line("diff failed: " + written.error().message());
    return 1;
  }
  for (const auto& r : renders) tell_failures(r);
  if (json) {
    write_json_line(diff_json(plan, renders, *written).dump());
    return 0;
  }
  for (const auto& r : renders) {
    std::string files;
    // Joins the names with commas, for example `a, b`; the separator is left out before the first.
    for (const auto& f : r.diff.changed_files) files += (files.empty() ? "" : ", ") + f;
    ok_line(r.diff.mpn + " " + std::string(library::change_name(r.diff.change)) + ": " + files);
  }
  ok_line("diff \u2192 " + written->page.string() + " (" + std::to_string(renders.size()) +
          (renders.size() == 1 ? " chip" : " chips") + " against " + plan.rev + ")");
  ok_line("contact sheet \u2192 " + written->sheet.string());
  return 0;
}

}  // namespace

void run_diff(const Cli& cli) {
  const std::string& rev = cli.value("rev");
  const bool json = !cli.value("json").empty();
  const unsigned jobs = read_jobs(cli);
  // A usage error, so it is settled with status 2 before standard output is set aside or the
  // library is read.
  if (auto ok = library::check_revision(rev); !ok) {
    error_line(ok.error().message() + " (a revision may not start with '-')");
    exit_with(2);
  }
  const fs::path page = cli.value("out").empty() ? fs::path(default_page) : fs::path(cli.value("out"));
  if (json && !begin_json_output()) {
    error_line("cannot set up JSON output");
    exit_with(1);
  }

  auto plan = library::plan_diff(chip::library_root(), rev);
  if (!plan) {
    error_line("diff failed: " + plan.error().message());
    exit_with(1);
  }
  // The inner call has returned by now and its scratch directory is gone; exiting from inside it
  // would skip that cleanup.
  exit_with(diff_in_scratch(*plan, page, jobs, json));
}

}  // namespace vellix::cli

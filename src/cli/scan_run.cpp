#include "cli/scan_run.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chip/chip_lock.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "cli/catalogue_page.hpp"
#include "cli/check_lines.hpp"
#include "cli/console.hpp"
#include "cli/interrupt.hpp"
#include "cli/render_lines.hpp"
#include "cli/scan_progress.hpp"
#include "library/render_chip.hpp"
#include "tools/process.hpp"
#include "tools/slots.hpp"

namespace vellix::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t failed_names_shown = 20;
constexpr auto redraw_every = std::chrono::milliseconds(250);

enum class Claim { held, busy, refused, elsewhere, unopened };

struct Claimed {
  Claim state = Claim::unopened;
  chip::ChipLock lock;
  PlannedChip plan;  // what to render now that the chip is ours
  std::string refusal;  // Claim::refused: why the lock file is not used
};

// A file changed at or after `since`. The change time, which nobody can set
// back, rather than the modification time a copy or `touch` can carry.
bool changed_since(const std::filesystem::path& file, const struct timespec& since) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return false;
  return st.st_ctim.tv_sec > since.tv_sec ||
         (st.st_ctim.tv_sec == since.tv_sec && st.st_ctim.tv_nsec >= since.tv_nsec);
}

// Takes the chip for this process, or says who has it. The list is older
// than the lock: another process may have rendered the chip in between.
Claimed claim_chip(const PlannedChip& listed, Selection selection,
                   const struct timespec& listed_at) {
  const std::filesystem::path dir = chip::library_root() / listed.mpn;
  auto lock = chip::lock_chip(dir, false);
  if (!lock && chip::is_refused_lock(lock.error())) {
    return {Claim::refused, {}, listed, lock.error().message()};
  }
  // A directory that cannot be opened or written is left to the driver,
  // which says so.
  if (!lock) return {Claim::unopened, {}, listed, {}};
  if (!lock->held()) return {Claim::busy, {}, listed, {}};
  if (selection == Selection::changed) {
    auto now = replan_changed(listed);
    if (!now) return {Claim::elsewhere, {}, listed, {}};
    return {Claim::held, std::move(*lock), std::move(*now), {}};
  }
  // A marked chip whose marker went meanwhile was rendered elsewhere only if
  // a render recorded itself after the list was made (this process renders
  // each listed chip once); a marker a person or a script removed leaves a
  // listed chip to render.
  struct stat st {};
  if (::stat((dir / chip::pending_marker).c_str(), &st) != 0 &&
      changed_since(dir / chip::state_file, listed_at)) {
    return {Claim::elsewhere, {}, listed, {}};
  }
  return {Claim::held, std::move(*lock), listed, {}};
}

// Any process that may open the lock file can hold it: most likely another
// vellix rendering the chip, but that cannot be known.
std::string busy_text(const std::string& mpn) {
  return mpn + ": skipped: the chip is locked by another process (it stays pending)";
}

std::string refused_text(const std::string& mpn, const std::string& why) {
  return mpn + ": skipped: cannot lock the chip: " + why + " (it stays pending)";
}

std::string elsewhere_text(const std::string& mpn) {
  return mpn + ": skipped: another process rendered it after this scan listed it";
}

const char* noun(const ScanRun& run) {
  return run.selection == Selection::changed ? "changed" : "pending";
}

// Adds one rendered chip.
void count(ScanTally& tally, const PlannedChip& plan,
           const tools::Result<library::RenderOutcome>& rendered) {
  ++tally.processed;
  if (!rendered) {
    tally.failed.push_back(plan.mpn);
    return;
  }
  // The driver records a kind without its source as a skip, every other
  // failure as a kind that failed.
  bool failed = false;
  for (const auto& f : rendered->failures) {
    if (f.no_source) {
      ++tally.skipped_kinds;
    } else {
      failed = true;
    }
  }
  if (failed) tally.failed.push_back(plan.mpn);
  bool complete = true;
  for (chip::Kind k : chip::all_kinds) complete = complete && (!plan.kinds.has(k) || rendered->rendered(k));
  if (complete) ++tally.complete;
}

tools::Result<library::RenderOutcome> render_planned(const PlannedChip& plan,
                                                      const library::RenderSink& sink,
                                                      const library::RenderOptions& options) {
  auto opened = chip::open_chip(plan.mpn);
  if (!opened) return std::move(opened).error();
  return library::render_chip(*opened, plan.kinds, sink, options);
}

std::string summary_json(const ScanTally& tally) {
  return scan_summary_line(tally.processed, tally.failed.size(), false, tally.busy,
                           tally.interrupted);
}

[[noreturn]] void end_interrupted(ScanTally tally, const ScanRun& run) {
  tally.interrupted = true;
  if (run.json) write_json_line(summary_json(tally));
  warn_line("interrupted: " + std::to_string(tally.processed) + " of " +
            std::to_string(tally.total) + " " + noun(run) + " chip(s) processed");
  exit_with(interrupted_status);
}

void closing_line(const ScanTally& tally, const ScanRun& run) {
  if (run.json) {
    write_json_line(summary_json(tally));
  } else {
    ok_line("processed " + std::to_string(tally.processed) + " " + noun(run) + " chip(s)");
  }
}

void end_status(const ScanTally& tally, const ScanSettings& settings, bool findings) {
  if (findings || (settings.strict && !tally.failed.empty())) exit_with(3);
}

// A chip that cannot be checked has had its say in the check's own line; the
// scan's status stays about rendering and findings.
// With `entry` (scan --json), the check's JSON entry is kept for the chip's line.
bool check_chip(const ScanSettings& settings, const std::string& mpn,
                nlohmann::ordered_json* entry = nullptr) {
  return settings.check && check_and_print(mpn, entry) == CheckOutcome::findings;
}

// The chip's JSON line, carrying its check entry when there is one.
void write_chip_line(const PlannedChip& plan, const tools::Result<library::RenderOutcome>& rendered,
                     const nlohmann::ordered_json& check) {
  if (check.is_null()) {
    write_json_line(scan_chip_line(plan, rendered));
    return;
  }
  const nlohmann::json entry(check);
  write_json_line(scan_chip_line(plan, rendered, &entry));
}

// ---------------------------------------------------------------- one after another

// Exactly the classic scan: the driver's lines and the outside programs'
// output go straight to our streams as they happen.
void render_in_order(const ScanRun& run, const ScanSettings& settings) {
  GracefulInterrupt interrupt;
  ScanTally tally;
  tally.total = run.chips.size();
  bool findings = false;
  const library::RenderSink lines = console_render_lines();
  for (const PlannedChip& listed : run.chips) {
    if (GracefulInterrupt::requested()) break;
    const Claimed claimed = claim_chip(listed, run.selection, run.listed_at);
    if (claimed.state == Claim::busy || claimed.state == Claim::refused) {
      warn_line(claimed.state == Claim::busy ? busy_text(listed.mpn)
                                             : refused_text(listed.mpn, claimed.refusal));
      ++tally.busy;
      continue;
    }
    if (claimed.state == Claim::elsewhere) {
      warn_line(elsewhere_text(listed.mpn));
      ++tally.elsewhere;
      continue;
    }
    // A chip that is gone or fails outright keeps its marker for the next
    // scan; the driver has already printed its lines, and the scan says
    // nothing more.
    const auto rendered = render_planned(claimed.plan, lines, {});
    count(tally, claimed.plan, rendered);
    // Checked before the chip's JSON line is written, so the line carries the findings.
    nlohmann::ordered_json check;
    findings = check_chip(settings, listed.mpn, run.json ? &check : nullptr) || findings;
    if (run.json) write_chip_line(claimed.plan, rendered, check);
  }
  if (GracefulInterrupt::requested()) end_interrupted(tally, run);
  closing_line(tally, run);
  refresh_catalogue(settings);
  end_status(tally, settings, findings);
}

// ---------------------------------------------------------------- several at once

// One printed piece of a chip's report, kept until the chip is done.
struct Piece {
  enum Kind { ok, warn, error, child_stdout, child_stderr } kind;
  std::string text;
};

struct ChipReport {
  Claim state = Claim::held;
  // Held until the report is printed, so `--check` reads the chip as rendered.
  chip::ChipLock lock;
  PlannedChip plan;
  std::string refusal;
  std::vector<Piece> pieces;
  std::optional<tools::Result<library::RenderOutcome>> rendered;
};

// What the status line shows of one worker.
struct WorkerState {
  bool active = false;
  std::string mpn;
  chip::KindSet kinds;
  int lines = 0;  // the driver prints one line per kind it was given, in order
  int images = 0;
  std::uint64_t started = 0;
};

// The kind a chip is at once the driver has told `lines` lines.
std::string_view kind_at(chip::KindSet kinds, int lines) {
  for (chip::Kind k : chip::all_kinds) {
    if (kinds.has(k) && lines-- == 0) return chip::info(k).name;
  }
  return "manifest";
}

class Terminal {
 public:
  // `for_person`: false where the output is for a program (JSON lines).
  explicit Terminal(bool for_person) {
    const bool tty = for_person && stdout_is_terminal();
    const char* term = std::getenv("TERM");
    summary_ = tty;
    live_ = tty && !(term != nullptr && std::string_view(term) == "dumb");
    colour_ = live_ && stdout_wants_colour();
  }
  bool summary() const { return summary_; }
  bool live() const { return live_; }

  void draw(const std::string& text) {
    if (!live_) return;
    std::string out = "\r";
    if (colour_) out += ansi::dim;
    out += text;
    if (colour_) out += ansi::reset;
    out += "\x1b[K";
    write_stdout(out);
    shown_ = true;
  }
  void clear() {
    if (!live_ || !shown_) return;
    write_stdout("\r\x1b[K");
    shown_ = false;
  }
  static std::size_t width() {
    winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1u;
    return 79;
  }

 private:
  bool summary_ = false;
  bool live_ = false;
  bool colour_ = false;
  bool shown_ = false;
};

class ParallelScan {
 public:
  ParallelScan(const ScanRun& run, const ScanSettings& settings)
      : run_(run), settings_(settings), request_slots_(settings.jobs), terminal_(!run.json),
        workers_(settings.jobs) {
    tally_.total = run.chips.size();
  }

  void run() {
    GracefulInterrupt interrupt;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    threads.reserve(threads_started());
    for (std::size_t w = 0; w < threads_started(); ++w) threads.emplace_back([this, w] { work(w); });

    std::unique_lock<std::mutex> lock(mutex_);
    terminal_.draw(status(Clock::now() - start));
    for (;;) {
      changed_.wait_for(lock, redraw_every,
                        [this] { return !finished_.empty() || idle_ == threads_started(); });
      while (!finished_.empty()) {
        ChipReport report = std::move(finished_.front());
        finished_.pop_front();
        lock.unlock();
        terminal_.clear();
        print(report);
        lock.lock();
      }
      if (idle_ == threads_started()) break;
      terminal_.draw(status(Clock::now() - start));
    }
    lock.unlock();
    for (auto& t : threads) t.join();
    terminal_.clear();

    tally_.wall = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    tally_.interrupted = GracefulInterrupt::requested();
    if (tally_.interrupted) {
      show_summary();
      end_interrupted(tally_, run_);
    }
    closing_line(tally_, run_);
    show_summary();
    refresh_catalogue(settings_);
    end_status(tally_, settings_, findings_);
  }

 private:
  std::size_t threads_started() const {
    return std::min<std::size_t>(settings_.jobs, run_.chips.size());
  }

  void work(std::size_t w) {
    for (;;) {
      if (GracefulInterrupt::requested()) break;
      const std::size_t i = next_++;
      if (i >= run_.chips.size()) break;
      ChipReport report = render_one(run_.chips[i], w);
      std::lock_guard<std::mutex> lock(mutex_);
      workers_[w].active = false;
      finished_.push_back(std::move(report));
      changed_.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++idle_;
    changed_.notify_one();
  }

  ChipReport render_one(const PlannedChip& listed, std::size_t w) {
    ChipReport report;
    Claimed claimed = claim_chip(listed, run_.selection, run_.listed_at);
    report.state = claimed.state;
    report.lock = std::move(claimed.lock);
    report.plan = std::move(claimed.plan);
    report.refusal = std::move(claimed.refusal);
    if (claimed.state == Claim::busy || claimed.state == Claim::refused ||
        claimed.state == Claim::elsewhere) {
      return report;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers_[w] = WorkerState{true, report.plan.mpn, report.plan.kinds, 0, 0, ++starts_};
    }

    tools::ChildOutput children;
    tools::ChildOutputCapture capture(children);
    // The outside programs' output goes with the line of the kind that ran
    // them: shown when that kind failed, or always with --verbose.
    auto take_children = [&](bool show) {
      if (show && !children.stdout_bytes.empty()) {
        report.pieces.push_back({Piece::child_stdout, std::move(children.stdout_bytes)});
      }
      if (show && !children.stderr_bytes.empty()) {
        report.pieces.push_back({Piece::child_stderr, std::move(children.stderr_bytes)});
      }
      children = {};
    };
    auto next_kind = [this, w] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++workers_[w].lines;
    };
    library::RenderLines lines;  // the driver tells one line per kind, then the manifest
    lines.ok = [&](std::string_view line) {
      take_children(settings_.verbose);
      report.pieces.push_back({Piece::ok, std::string(line)});
      next_kind();
    };
    lines.warn = [&](std::string_view line) {
      take_children(true);
      report.pieces.push_back({Piece::warn, std::string(line)});
      next_kind();
    };
    render_3d::Render3dOptions threed;
    threed.concurrency = settings_.jobs;
    threed.slots = &request_slots_;
    threed.image_done = [this, w] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++workers_[w].images;
    };
    library::RenderOptions options;
    options.renderers = library::default_renderers(threed);
    report.rendered = render_planned(
        report.plan, library::status_lines(lines), options);
    take_children(settings_.verbose);
    if (!*report.rendered) {
      report.pieces.push_back({Piece::error, report.rendered->error().message()});
    }
    return report;
  }

  void print(const ChipReport& r) {
    const std::string& mpn = r.plan.mpn;
    if (r.state == Claim::busy || r.state == Claim::refused) {
      warn_line(r.state == Claim::busy ? busy_text(mpn) : refused_text(mpn, r.refusal));
      ++tally_.busy;
      return;
    }
    if (r.state == Claim::elsewhere) {
      warn_line(elsewhere_text(mpn));
      ++tally_.elsewhere;
      return;
    }
    for (const Piece& p : r.pieces) {
      switch (p.kind) {
        case Piece::ok: ok_line(p.text); break;
        case Piece::warn: warn_line(mpn + ": " + p.text); break;
        case Piece::error: error_line(mpn + ": " + p.text); break;
        case Piece::child_stdout: write_stdout(p.text); break;
        case Piece::child_stderr: write_stderr(p.text); break;
      }
    }
    // The check prints, so it runs here on the printing thread, after the chip's lines.
    nlohmann::ordered_json check;
    findings_ = check_chip(settings_, mpn, run_.json ? &check : nullptr) || findings_;
    if (r.rendered) {
      count(tally_, r.plan, *r.rendered);
      if (run_.json) write_chip_line(r.plan, *r.rendered, check);
    }
  }

  // Called with the mutex held.
  std::string status(Clock::duration elapsed) const {
    std::vector<const WorkerState*> active;
    for (const auto& w : workers_) {
      if (w.active) active.push_back(&w);
    }
    std::sort(active.begin(), active.end(),
              [](const WorkerState* a, const WorkerState* b) { return a->started < b->started; });
    std::vector<RunningChip> running;
    for (const WorkerState* w : active) {
      running.push_back({w->mpn, kind_at(w->kinds, w->lines), w->images});
    }
    const std::size_t done = tally_.processed + tally_.busy + tally_.elsewhere;
    return status_text(done, tally_.total, running,
                       std::chrono::duration_cast<std::chrono::seconds>(elapsed),
                       Terminal::width());
  }

  void show_summary() {
    if (!terminal_.summary()) return;
    for (const auto& line : summary_lines(tally_, failed_names_shown)) plain_line(line);
  }

  const ScanRun& run_;
  const ScanSettings& settings_;
  tools::Slots request_slots_;
  Terminal terminal_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ChipReport> finished_;
  std::vector<WorkerState> workers_;
  std::uint64_t starts_ = 0;
  std::size_t idle_ = 0;
  ScanTally tally_;  // main thread only
  bool findings_ = false;

  std::atomic<std::size_t> next_{0};
};

}  // namespace

struct timespec listing_time() {
  // The coarse clock is the one file times are taken from, so a file written
  // after this reading never carries an earlier time.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

void refresh_catalogue(const ScanSettings& settings) {
  if (settings.catalogue && !write_catalogue_page("")) exit_with(1);
}

void render_scan(const ScanRun& run, const ScanSettings& settings) {
  // Someone watching, or several chips at once, needs each chip's lines kept
  // together and named; otherwise the output stays exactly the classic one.
  if (settings.jobs > 1 || run.watched) {
    ParallelScan(run, settings).run();
  } else {
    render_in_order(run, settings);
  }
}

}  // namespace vellix::cli

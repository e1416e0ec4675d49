#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chip/chip_lock.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"
#include "chip/shard.hpp"
#include "cli/console.hpp"
#include "cli/args.hpp"
#include "cli/catalogue_page.hpp"
#include "cli/check_lines.hpp"
#include "cli/console.hpp"
#include "cli/planned_scan.hpp"
#include "cli/interrupt.hpp"
#include "cli/render_lines.hpp"
#include "cli/scan_progress.hpp"
#include "library/render_chip.hpp"
#include "tools/process.hpp"
#include "tools/slots.hpp"

namespace vellix::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned max_jobs = 64;
constexpr std::size_t failed_names_shown = 20;
constexpr auto redraw_every = std::chrono::milliseconds(250);

struct ScanSettings {
  unsigned jobs = 1;
  std::optional<chip::Shard> shard;
  bool strict = false;
  bool verbose = false;
  bool check = false;      // check each rendered chip's parts against each other
  bool catalogue = false;  // refresh the catalogue page afterwards
};

// The scan's own options, judged before the library is read. A bad value is
// a usage error.
ScanSettings read_scan_settings(const Cli& cli) {
  ScanSettings s;
  const std::string& jobs_text = cli.value("jobs");
  unsigned jobs = 0;
  const char* end = jobs_text.data() + jobs_text.size();
  const auto [ptr, ec] = std::from_chars(jobs_text.data(), end, jobs);
  if (ec != std::errc() || ptr != end || jobs < 1 || jobs > max_jobs) {
    error_line("--jobs wants a whole number from 1 to " + std::to_string(max_jobs) + ", not `" +
               jobs_text + "`");
    exit_with(2);
  }
  s.jobs = jobs;
  if (const std::string& shard = cli.value("shard"); !shard.empty()) {
    s.shard = chip::parse_shard(shard);
    if (!s.shard) {
      error_line("--shard wants K/N with 0 <= K < N (for example 0/4), not `" + shard + "`");
      exit_with(2);
    }
  }
  s.strict = !cli.value("strict").empty();
  s.verbose = !cli.value("verbose").empty();
  s.check = !cli.value("check").empty();
  s.catalogue = !cli.value("catalogue").empty();
  return s;
}

std::vector<std::string> only_shard(std::vector<std::string> chips,
                                    const std::optional<chip::Shard>& shard) {
  if (!shard) return chips;
  std::vector<std::string> mine;
  for (auto& mpn : chips) {
    if (chip::in_shard(mpn, *shard)) mine.push_back(std::move(mpn));
  }
  return mine;
}

enum class Claim { held, busy, elsewhere, unopened };

struct Claimed {
  Claim state = Claim::unopened;
  chip::ChipLock lock;
};

// Takes the chip for this process, or says who has it.
Claimed claim_chip(const std::string& mpn) {
  const std::filesystem::path dir = chip::library_root() / mpn;
  auto lock = chip::lock_chip(dir, false);
  // A directory that cannot be opened is left to the driver, which says so.
  if (!lock) return {Claim::unopened, {}};
  if (!lock->held()) return {Claim::busy, {}};
  // The listing is older than the lock: a marker gone by now means another
  // process rendered the chip in between.
  struct stat st {};
  if (::stat((dir / chip::pending_marker).c_str(), &st) != 0) return {Claim::elsewhere, {}};
  return {Claim::held, std::move(*lock)};
}

std::string busy_text(const std::string& mpn) {
  return mpn + ": skipped: another vellix process is rendering it (it stays pending)";
}

// Adds one rendered chip; `skipped` is how many of its kinds had no source.
void count(ScanTally& tally, const std::string& mpn,
           const tools::Result<library::RenderOutcome>& rendered, std::size_t skipped) {
  ++tally.processed;
  tally.skipped_kinds += skipped;
  if (!rendered) {
    tally.failed.push_back(mpn);
    return;
  }
  // Every failure the driver records that is not a skip is a kind that failed.
  if (rendered->failures.size() > skipped) tally.failed.push_back(mpn);
  if (rendered->all_rendered()) ++tally.complete;
}

// The driver's sink, also counting the kinds it skips.
library::RenderSink counting_skips(library::RenderSink sink, std::size_t& skipped) {
  sink.skipped = [inner = sink.skipped, &skipped](chip::Kind k) {
    ++skipped;
    if (inner) inner(k);
  };
  return sink;
}

// Opens and renders one chip the way scan always has.
tools::Result<library::RenderOutcome> render_pending(const std::string& mpn,
                                                      const library::RenderSink& sink,
                                                      const library::RenderOptions& options) {
  auto opened = chip::open_chip(mpn);
  if (!opened) return std::move(opened).error();
  return library::render_chip(*opened, chip::KindSet::all(), sink, options);
}

[[noreturn]] void end_interrupted(const ScanTally& tally) {
  warn_line("interrupted: " + std::to_string(tally.processed) + " of " +
            std::to_string(tally.total) + " pending chip(s) processed");
  exit_with(interrupted_status);
}

// A chip that cannot be checked has had its say in the check's own line; the
// scan's status stays about rendering and findings.
bool check_chip(const ScanSettings& settings, const std::string& mpn) {
  return settings.check && check_and_print(mpn) == CheckOutcome::findings;
}

void refresh_catalogue(const ScanSettings& settings) {
  if (settings.catalogue && !write_catalogue_page("")) exit_with(1);
}

void finish(const ScanTally& tally, const ScanSettings& settings, bool findings) {
  ok_line("processed " + std::to_string(tally.processed) + " pending chip(s)");
  refresh_catalogue(settings);
  if (findings || (settings.strict && !tally.failed.empty())) exit_with(3);
}

// ---------------------------------------------------------------- one after another

// Exactly the classic scan: the driver's lines and the outside programs'
// output go straight to our streams as they happen.
void scan_in_order(const std::vector<std::string>& pending, const ScanSettings& settings) {
  GracefulInterrupt interrupt;
  ScanTally tally;
  tally.total = pending.size();
  std::size_t skipped = 0;
  bool findings = false;
  const library::RenderSink lines = counting_skips(console_render_lines(), skipped);
  for (const std::string& mpn : pending) {
    if (GracefulInterrupt::requested()) break;
    const Claimed claimed = claim_chip(mpn);
    if (claimed.state == Claim::busy) {
      warn_line(busy_text(mpn));
      ++tally.busy;
      continue;
    }
    if (claimed.state == Claim::elsewhere) {
      ++tally.elsewhere;
      continue;
    }
    // A chip that is gone or fails outright keeps its marker for the next
    // scan; the driver has already printed its lines, and the scan says
    // nothing more.
    skipped = 0;
    const auto rendered = render_pending(mpn, lines, {});
    count(tally, mpn, rendered, skipped);
    findings = check_chip(settings, mpn) || findings;
  }
  if (GracefulInterrupt::requested()) end_interrupted(tally);
  finish(tally, settings, findings);
}

// ---------------------------------------------------------------- several at once

// One printed piece of a chip's report, kept until the chip is done.
struct Piece {
  enum Kind { ok, warn, error, child_stdout, child_stderr } kind;
  std::string text;
};

struct ChipReport {
  std::string mpn;
  Claim state = Claim::held;
  std::vector<Piece> pieces;
  std::optional<tools::Result<library::RenderOutcome>> rendered;
  std::size_t skipped = 0;  // kinds without a source
};

// What the status line shows of one worker.
struct WorkerState {
  bool active = false;
  std::string mpn;
  int lines = 0;  // the driver prints one line per kind, in order
  int images = 0;
  std::uint64_t started = 0;
};

constexpr std::string_view kind_names[] = {"sym", "fp", "3d", "manifest"};

class Terminal {
 public:
  Terminal() {
    const bool tty = ::isatty(STDOUT_FILENO) == 1;
    const char* term = std::getenv("TERM");
    const char* no_color = std::getenv("NO_COLOR");
    summary_ = tty;
    live_ = tty && !(term != nullptr && std::string_view(term) == "dumb");
    colour_ = live_ && (no_color == nullptr || *no_color == '\0');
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
  ParallelScan(const std::vector<std::string>& pending, const ScanSettings& settings)
      : pending_(pending), settings_(settings), request_slots_(settings.jobs),
        workers_(settings.jobs) {
    tally_.total = pending.size();
  }

  void run() {
    GracefulInterrupt interrupt;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    const std::size_t count = std::min<std::size_t>(settings_.jobs, pending_.size());
    threads.reserve(count);
    for (std::size_t w = 0; w < count; ++w) threads.emplace_back([this, w] { work(w); });

    std::unique_lock<std::mutex> lock(mutex_);
    terminal_.draw(status(Clock::now() - start));
    for (;;) {
      changed_.wait_for(lock, redraw_every,
                        [this] { return !finished_.empty() || idle_ == threads_started(); });
      if (GracefulInterrupt::requested()) stop_ = true;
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
      end_interrupted(tally_);
    }
    ok_line("processed " + std::to_string(tally_.processed) + " pending chip(s)");
    show_summary();
    refresh_catalogue(settings_);
    if (findings_ || (settings_.strict && !tally_.failed.empty())) exit_with(3);
  }

 private:
  std::size_t threads_started() const {
    return std::min<std::size_t>(settings_.jobs, pending_.size());
  }

  void work(std::size_t w) {
    for (;;) {
      if (stop_ || GracefulInterrupt::requested()) break;
      const std::size_t i = next_++;
      if (i >= pending_.size()) break;
      ChipReport report = render_one(pending_[i], w);
      std::lock_guard<std::mutex> lock(mutex_);
      workers_[w].active = false;
      finished_.push_back(std::move(report));
      changed_.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++idle_;
    changed_.notify_one();
  }

  ChipReport render_one(const std::string& mpn, std::size_t w) {
    ChipReport report;
    report.mpn = mpn;
    Claimed claimed = claim_chip(mpn);
    report.state = claimed.state;
    if (claimed.state == Claim::busy || claimed.state == Claim::elsewhere) return report;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers_[w] = WorkerState{true, mpn, 0, 0, ++starts_};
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
    report.rendered =
        render_pending(mpn, counting_skips(library::status_lines(lines), report.skipped), options);
    take_children(settings_.verbose);
    if (!*report.rendered) {
      report.pieces.push_back({Piece::error, report.rendered->error().message()});
    }
    return report;
  }

  void print(const ChipReport& r) {
    if (r.state == Claim::busy) {
      warn_line(busy_text(r.mpn));
      ++tally_.busy;
      return;
    }
    if (r.state == Claim::elsewhere) {
      ++tally_.elsewhere;
      return;
    }
    for (const Piece& p : r.pieces) {
      switch (p.kind) {
        case Piece::ok: ok_line(p.text); break;
        case Piece::warn: warn_line(r.mpn + ": " + p.text); break;
        case Piece::error: error_line(r.mpn + ": " + p.text); break;
        case Piece::child_stdout: write_stdout(p.text); break;
        case Piece::child_stderr: write_stderr(p.text); break;
      }
    }
    if (r.rendered) count(tally_, r.mpn, *r.rendered, r.skipped);
    // The check prints, so it runs here on the printing thread, after the chip's lines.
    findings_ = check_chip(settings_, r.mpn) || findings_;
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
      const int kind = w->lines < 3 ? w->lines : 3;
      running.push_back({w->mpn, kind_names[kind], w->images});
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

  const std::vector<std::string>& pending_;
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
  std::atomic<bool> stop_{false};
};

}  // namespace

void run_scan(const Cli& cli) {
  if (!cli.value("changed").empty() || !cli.value("dry_run").empty() ||
      !cli.value("json").empty()) {
    if (!cli.value("check").empty() || !cli.value("catalogue").empty() ||
        cli.value("jobs") != "1" || !cli.value("shard").empty() || !cli.value("strict").empty() ||
        !cli.value("verbose").empty()) {
      error_line("scan --changed, --dry-run and --json do not combine yet with --check, "
                 "--catalogue, --jobs, --shard, --strict or --verbose");
      exit_with(2);
    }
    run_planned_scan(cli);
    return;
  }
  const ScanSettings settings = read_scan_settings(cli);
  // The list is fixed before the first render: markers that change while
  // chips render do not change this run.
  auto pending = chip::pending_chips([] { return chip::library_root(); });
  if (!pending) {
    error_line("scan failed: " + pending.error().message());
    exit_with(1);
  }
  const std::vector<std::string> chips = only_shard(std::move(pending).value(), settings.shard);
  if (chips.empty()) {
    ok_line("no chips with .thumb-pending markers — nothing to do");
    refresh_catalogue(settings);
    return;
  }
  // Someone watching, or several chips at once, needs each chip's lines kept
  // together and named; otherwise the output stays exactly the classic one.
  if (settings.jobs > 1 || ::isatty(STDOUT_FILENO) == 1) {
    ParallelScan(chips, settings).run();
  } else {
    scan_in_order(chips, settings);
  }
}

}  // namespace vellix::cli

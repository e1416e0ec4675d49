// How long the freshness checks take on a large library where nothing
// changed: `status --all` and `scan --changed` (which then renders nothing),
// in-process and as the real program with its output sent to /dev/null.
// Goals on a warm cache: status under 1 s, scan --changed under 2 s for
// 10,000 chips.
//
// Usage: bench_fresh [chips=10000] [rounds=5]
// The library is generated under $TMPDIR (or /tmp) and removed afterwards.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/machine_reports.hpp"
#include "library/chip_state.hpp"
#include "chip/kind.hpp"
#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"
#include "library/render_chip.hpp"
#include "tools/files.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

std::string chip_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "CHIP%05d", i);
  return name;
}

// Sources of realistic small size; the renderers write outputs at once, so
// each chip ends with a complete state as a real render leaves it.
void make_library(const fs::path& root, int chips) {
  fs::create_directories(root);
  const std::string sym(6000, 's'), mod(3000, 'm'), step(20000, 'p');
  for (int i = 0; i < chips; ++i) {
    const std::string name = chip_name(i);
    fs::create_directory(root / name);
    write(root / name / (name + ".kicad_sym"), name + sym);
    write(root / name / (name + ".kicad_mod"), name + mod);
    write(root / name / (name + ".step"), name + step);
  }
  namespace chip = vellix::chip;
  vellix::library::RenderOptions options;
  for (chip::Kind k : chip::all_kinds) {
    options.renderers[static_cast<std::size_t>(k)] = [k](const chip::ChipDir& c, const vellix::tools::FileRead*) {
      for (const auto& out : chip::kind_outputs(c, k)) write(out, k == chip::Kind::three_d ? "PNG" : "<svg/>");
      return vellix::tools::Status{};
    };
  }
  for (int i = 0; i < chips; ++i) {
    auto opened = chip::open_chip(chip_name(i));
    if (opened) {
      (void)vellix::library::render_chip(*opened, chip::KindSet::all(),
                                         vellix::library::RenderSink{}, options);
    }
  }
}

struct Stats {
  double median_ms;
  double min_ms;
};

Stats measure(int rounds, const std::function<void()>& fn) {
  fn();  // warm the caches
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

// Runs the built vellix with `args`, output to /dev/null; false on failure.
bool run_vellix(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<const char*> argv = {VELLIX_BINARY};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, VELLIX_BINARY, &actions, nullptr,
                             const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report(const char* what, const Stats& s, double goal_ms) {
  std::printf("%-44s median %8.1f ms, min %8.1f ms (goal < %.0f ms)\n", what, s.median_ms,
              s.min_ms, goal_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int chips = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  const fs::path root =
      vellix::tools::temp_base() / ("vellix-bench-fresh-" + std::to_string(::getpid()));
  fs::remove_all(root);
  ::setenv("TESSLING_LIBRARY", root.c_str(), 1);
  std::printf("generating and recording %d chips in %s\n", chips, root.c_str());
  make_library(root, chips);

  std::size_t fresh_kinds = 0;
  const Stats assess = measure(rounds, [&] {
    fresh_kinds = 0;
    auto names = vellix::chip::list_chips(root);
    if (!names) return;
    std::string sink;
    for (const auto& name : *names) {
      auto chip = vellix::chip::open_chip(name);
      if (!chip) continue;
      const auto a = vellix::library::assess_chip(*chip);
      for (const auto& k : a.kinds) {
        fresh_kinds += k.verdict.freshness == vellix::freshness::Freshness::fresh ? 1 : 0;
      }
      sink = vellix::cli::library_status_line(a, 9);
    }
  });
  bool ok = true;
  const Stats status = measure(rounds, [&] { ok = run_vellix({"status", "--all"}) && ok; });
  const Stats status_json =
      measure(rounds, [&] { ok = run_vellix({"status", "--all", "--json"}) && ok; });
  const Stats changed = measure(rounds, [&] { ok = run_vellix({"scan", "--changed"}) && ok; });

  // Every source touched (times moved, bytes kept): the first scan hashes
  // them all again and refreshes the records; the next ones are fast again.
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
  for (int i = 0; i < chips; ++i) {
    const std::string name = chip_name(i);
    for (const char* ext : {".kicad_sym", ".kicad_mod", ".step"}) {
      fs::last_write_time(root / name / (name + ext), later);
    }
  }
  const auto t0 = Clock::now();
  ok = run_vellix({"scan", "--changed"}) && ok;
  const double rehash_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  std::printf("fresh kinds found:                           %zu of %d\n", fresh_kinds, chips * 3);
  report("assess every chip, in-process", assess, 1000);
  report("vellix status --all", status, 1000);
  report("vellix status --all --json", status_json, 1000);
  report("vellix scan --changed (nothing changed)", changed, 2000);
  std::printf("%-44s %8.1f ms (every source touched: hashed once)\n", "vellix scan --changed",
              rehash_ms);
  if (!ok) std::printf("a vellix run failed\n");
  fs::remove_all(root);
  return ok ? 0 : 1;
}

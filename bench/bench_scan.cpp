// How long `scan` spends finding its work in a large library: listing the
// root and checking every chip for ".thumb-pending", beside
//   find LIBRARY -mindepth 2 -maxdepth 2 -name .thumb-pending
// on the same tree, and the whole scan with instant renderers.
//
// Usage: bench_scan [chips=10000] [pending=10] [rounds=15]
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

#include "chip/layout.hpp"
#include "chip/pending_scan.hpp"
#include "library/render_chip.hpp"
#include "tools/files.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void touch(const fs::path& p, const std::string& text = "") { std::ofstream(p) << text; }

std::string chip_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "CHIP%05d", i);
  return name;
}

bool is_marked(int i, int chips, int pending) {
  const int stride = std::max(1, chips / std::max(1, pending));
  return i % stride == 0 && i / stride < pending;
}

void mark_pending(const fs::path& root, int chips, int pending) {
  for (int i = 0; i < chips; ++i) {
    if (is_marked(i, chips, pending)) touch(root / chip_name(i) / ".thumb-pending");
  }
}

void make_library(const fs::path& root, int chips, int pending) {
  fs::create_directories(root);
  for (int i = 0; i < chips; ++i) {
    const std::string name = chip_name(i);
    const fs::path dir = root / name;
    fs::create_directory(dir);
    // A chip directory as tessling leaves it, with its thumbnails from an earlier run.
    for (const char* ext : {".kicad_sym", ".kicad_mod", ".step", "-symbol.svg", "-thumbs.json"}) {
      touch(dir / (name + ext), "x");
    }
  }
  mark_pending(root, chips, pending);
}

struct Stats {
  double median_ms;
  double min_ms;
};

// `setup` runs untimed before each round.
Stats measure(int rounds, const std::function<void()>& fn,
              const std::function<void()>& setup = [] {}) {
  setup();
  fn();  // warm the directory caches
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    setup();
    const auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

// Runs find with its output sent to /dev/null; returns false if it failed.
bool run_find(const fs::path& root) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string r = root.string();
  const char* argv[] = {"find", r.c_str(), "-mindepth", "2", "-maxdepth", "2",
                        "-name", ".thumb-pending", nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int chips = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int pending = argc > 2 ? std::atoi(argv[2]) : 10;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;

  const fs::path root = vellix::tools::temp_base() / ("vellix-bench-scan-" + std::to_string(::getpid()));
  fs::remove_all(root);
  std::printf("generating %d chip directories (%d pending) in %s\n", chips, pending,
              root.c_str());
  make_library(root, chips, pending);

  // As `scan` does it: the root comes from the environment, read again for every marker.
  ::setenv("TESSLING_LIBRARY", root.c_str(), 1);
  const auto library_root = [] { return vellix::chip::library_root(); };
  std::size_t found = 0;
  const Stats ours = measure(rounds, [&] {
    auto p = vellix::chip::pending_chips(library_root);
    found = p ? p->size() : 0;
  });
  bool find_ok = true;
  const Stats find = measure(rounds, [&] { find_ok = run_find(root) && find_ok; });

  // The whole scan: the same list, then the driver for each pending chip with
  // renderers that succeed at once (bookkeeping and manifest are real).
  vellix::library::RenderOptions instant;
  instant.renderers.fill(
      [](const vellix::chip::ChipDir&, const vellix::tools::FileRead*) { return vellix::tools::Status{}; });
  std::size_t rendered = 0;
  const Stats whole = measure(
      rounds,
      [&] {
        auto p = vellix::chip::pending_chips(library_root);
        if (!p) return;
        rendered = p->size();
        for (const auto& mpn : *p) {
          if (auto chip = vellix::chip::open_chip(mpn)) {
            (void)vellix::library::render_chip(*chip, vellix::chip::KindSet::all(), {}, instant);
          }
        }
      },
      // Each round clears the markers it renders; put them back untimed.
      [&] { mark_pending(root, chips, pending); });

  std::printf("pending chips found:               %zu\n", found);
  std::printf("pending_chips (list + markers):    median %.2f ms, min %.2f ms\n", ours.median_ms,
              ours.min_ms);
  std::printf("find -mindepth 2 -maxdepth 2:      median %.2f ms, min %.2f ms%s\n", find.median_ms,
              find.min_ms, find_ok ? "" : " (find failed)");
  std::printf("ratio (ours / find, medians):      %.2f (goal <= 1.5)\n",
              ours.median_ms / find.median_ms);
  std::printf("whole scan, instant renderers:     median %.2f ms, min %.2f ms (%zu chips rendered)\n",
              whole.median_ms, whole.min_ms, rendered);
  fs::remove_all(root);
  return 0;
}

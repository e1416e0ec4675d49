// How long `vellix catalogue` takes on a large library: reading every chip
// (probing its thumbnails, its error file and its symbol's properties),
// building the page, and writing it atomically; the page build alone beside it.
//
// Usage: bench_catalogue [chips=10000] [rounds=5] [keep-dir]
// The library is generated under $TMPDIR (or /tmp) and removed afterwards,
// unless a keep-dir is given: then it is generated there and left, with its
// page, for the browser's first-screen timing:
//   node tests/browser/catalogue.test.mjs --chromium /usr/bin/chromium
//     --first-screen-only --page KEEP-DIR/index.html   (one line)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "chip/layout.hpp"
#include "library/catalogue_read.hpp"
#include "tools/files.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A 1x1 teal PNG, so a browser has a real image to decode.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52"
    "\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53"
    "\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x60\xd8\xb1\x01"
    "\x00\x02\x24\x01\x69\xfd\xda\x78\x53\x00\x00\x00\x00\x49\x45\x4e"
    "\x44\xae\x42\x60\x82",
    69);

std::string chip_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "PART-%05d", i);
  return name;
}

void make_library(const fs::path& root, int chips) {
  fs::create_directories(root);
  const char* orient[] = {"", "-zdown", "-yup", "-ydown", "-xup", "-xdown"};
  for (int i = 0; i < chips; ++i) {
    const std::string mpn = chip_name(i);
    const fs::path dir = root / mpn;
    fs::create_directory(dir);
    std::string sym = "(kicad_symbol_lib (version 20231120)\n  (symbol \"" + mpn + "\"\n";
    sym += "    (property \"Description\" \"Generated part " + std::to_string(i) +
           ", quad op-amp, SOIC-14\" (at 0 0 0))\n";
    sym += "    (property \"ki_keywords\" \"opamp quad\" (at 0 0 0))\n";
    sym += "    (property \"Datasheet\" \"https://example.com/ds/" + mpn + ".pdf\" (at 0 0 0))\n";
    sym += "    (property \"Footprint\" \"Package_SO:SOIC-14_3.9x8.7mm_P1.27mm\" (at 0 0 0))\n";
    sym += "    (symbol \"" + mpn + "_1_1\"\n";
    for (int p = 1; p <= 14; ++p) {
      sym += "      (pin input line (at 0 0 0) (length 2.54) (name \"P\") (number \"" +
             std::to_string(p) + "\"))\n";
    }
    sym += "    )\n  )\n)\n";
    put(dir / (mpn + ".kicad_sym"), sym);
    put(dir / (mpn + ".kicad_mod"), "(footprint \"" + mpn + "\")\n");
    put(dir / (mpn + ".step"), "ISO-10303-21;\n");
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">"
        "<rect width=\"40\" height=\"30\" fill=\"#0d1117\"/><circle cx=\"20\" cy=\"15\" r=\"9\" "
        "fill=\"#00b8b0\"/></svg>";
    put(dir / (mpn + "-symbol.svg"), svg);
    put(dir / (mpn + "-footprint.svg"), svg);
    for (const char* o : orient) put(dir / (mpn + "-3d-iso" + o + ".png"), kPng);
    put(dir / (mpn + "-features.json"),
        "{\"bbox_mm\": {\"x\": [-4.35, 4.35], \"y\": [-3, 3], \"z\": [0, 1.75]}}");
    put(dir / (mpn + "-thumbs.json"), "{}");
    if (i % 50 == 0) put(dir / ".thumb-pending", "");
    if (i % 200 == 0) put(dir / ".thumb-errors.json", "{\n  \"3d\": \"render service said 500\"\n}");
  }
}

struct Timing {
  double wall_ms;  // median
  double cpu_ms;   // median processor time of this process, user and system
};

// Wall time and processor time: on a shared machine the first waits for the
// processor, the second is what the work itself costs.
Timing measure(int rounds, const std::function<void()>& fn) {
  fn();  // warm the caches
  std::vector<double> wall, cpu;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    const std::clock_t c0 = std::clock();
    fn();
    cpu.push_back(1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int chips = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const bool keep = argc > 3;
  const fs::path root = keep ? fs::path(argv[3])
                             : vellix::tools::temp_base() /
                                   ("vellix-bench-catalogue-" + std::to_string(::getpid()));
  fs::remove_all(root);
  std::printf("generating %d chip directories in %s\n", chips, root.c_str());
  make_library(root, chips);
  const fs::path page_path = root / vellix::library::catalogue_file;

  std::size_t written = 0;
  const Timing whole = measure(rounds, [&] {
    auto r = vellix::library::write_catalogue(root, page_path);
    written = r ? r->chips : 0;
  });
  // The page and shards built from chips read beforehand (the bench holds
  // them all; the command never does).
  std::vector<vellix::catalogue::Chip> read;
  for (int i = 0; i < chips; ++i) {
    if (auto chip = vellix::chip::open_chip_in(root, chip_name(i))) {
      read.push_back(vellix::library::read_catalogue_chip(*chip, std::chrono::system_clock::now()));
    }
  }
  std::size_t bytes = 0, shell_bytes = 0;
  const Timing build = measure(rounds, [&] {
    vellix::catalogue::PageWriter writer({"t", "", "", ".index.data/g/"});
    std::vector<vellix::catalogue::PageFile> files;
    bytes = 0;
    for (const auto& chip : read) {
      writer.add(chip, files);
      for (const auto& f : files) bytes += f.text.size();
      files.clear();
    }
    const std::string shell = writer.finish(files);
    shell_bytes = shell.size();
    bytes += shell_bytes;
    for (const auto& f : files) bytes += f.text.size();
  });

  std::printf("chips on the page:                    %zu\n", written);
  std::printf("page size:                            %.1f KiB (with its shards %.1f MiB)\n",
              shell_bytes / 1024.0, bytes / 1048576.0);
  std::printf("read library + build + write (warm):  median %.1f ms wall, %.1f ms processor (goal < 5000 ms at 100k)\n",
              whole.wall_ms, whole.cpu_ms);
  std::printf("page writer alone:                    median %.1f ms wall, %.1f ms processor\n",
              build.wall_ms, build.cpu_ms);
  if (keep) {
    std::printf("kept %s\n", page_path.c_str());
  } else {
    fs::remove_all(root);
  }
  return written == static_cast<std::size_t>(chips) ? 0 : 1;
}

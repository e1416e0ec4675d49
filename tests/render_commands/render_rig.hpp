#pragma once
// A library, scripted stand-ins for the outside programs first on PATH, a
// scratch TMPDIR and an in-process render service, all private to one test.

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace vellix::testing {

// Answers every thumbnail submit at once with a small image, so no poll pause happens.
class RenderService {
 public:
  RenderService() {
    server_.routes().Post("/thumbnail", [this](const httplib::Request&, httplib::Response& res) {
      ++submits_;
      res.set_content("PNGDATA", "image/png");
    });
    server_.start();
  }

  std::string url() const { return server_.url(); }
  int submits() const { return submits_; }

 private:
  std::atomic<int> submits_{0};
  LocalServer server_;  // last: stops before the counter it writes goes
};

struct Sources {
  bool sym = true;
  bool fp = true;
  bool step = true;
};

class RenderRig {
 public:
  RenderRig();

  std::filesystem::path lib() const { return root_ / "lib"; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path chip(const std::string& mpn) const { return lib() / mpn; }
  std::string in_chip(const std::string& mpn, const std::string& name) const {
    return (chip(mpn) / name).string();
  }

  // A chip directory with the chosen sources and, when `marked`, a pending marker.
  void add_chip(const std::string& mpn, Sources sources = {}, bool marked = false);
  // Replaces the symbol plotter with one that fails.
  void break_symbol_plotter();

  ProgramResult vellix(const std::vector<std::string>& args) const;
  // What vellix() runs with: the library, the stand-ins first on PATH, the service.
  RunOptions options() const;
  const RenderService& service() const { return service_; }

 private:
  TempDir root_;
  RenderService service_;
};

// Helpers shared by the scan tests.

// Every file under the library, by path relative to it, with its bytes (the
// manifests' render time and the render state left out).
std::map<std::string, std::string> library_files(const RenderRig& rig);
// True when each chip's lines come in one unbroken run.
bool grouped_by_chip(const RenderRig& rig, const std::vector<std::string>& lines);
std::vector<std::string> sorted(std::vector<std::string> v);
// A library with complete chips and chips missing a source, all marked.
void add_mixed_chips(RenderRig& rig);
void mark_all_pending(const RenderRig& rig);
// The symbol plotter notes every chip it plots in `log` (one line each).
void log_symbol_plots(const RenderRig& rig, const std::filesystem::path& log,
                      const char* pause = "0");
// The log's lines, sorted.
std::vector<std::string> log_lines(const std::filesystem::path& log);
// Every line of standard output must be one JSON document; returns them.
std::vector<nlohmann::json> json_lines(const std::string& out);

}  // namespace vellix::testing

#pragma once
// A library, scripted stand-ins for the outside programs first on PATH, a
// scratch TMPDIR and an in-process render service, all private to one test.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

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


}  // namespace vellix::testing

#pragma once
// A stand-in server program started in the background on 127.0.0.1 with a
// port chosen by the system; stopped when this goes away.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace vellix::testing {

class BackgroundServer {
 public:
  // `args` come after the program; host, port, port file (in `dir`) and
  // --quiet are added.
  BackgroundServer(const std::string& program, std::vector<std::string> args,
                   const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path port_file = dir / (fs::path(program).filename().string() + ".port");
    std::error_code ignored;
    fs::remove(port_file, ignored);  // a stale one would name a server that is gone
    args.insert(args.begin(), program);
    args.insert(args.end(), {"--host", "127.0.0.1", "--port", "0", "--port-file",
                             port_file.string(), "--quiet"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    // Bounded wait for the port file; a server that exits early ends it too.
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::error_code ec;
      if (fs::exists(port_file, ec)) {
        const std::string text = read_file(port_file);  // may still be being written
        std::from_chars(text.data(), text.data() + text.size(), port_);
      }
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~BackgroundServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;

  int port() const { return port_; }  // 0 when the server did not come up
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    return c;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vellix::testing

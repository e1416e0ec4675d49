// What an unattended run meets: a tool that hangs, a report nobody can
// receive, a signal in the middle of a render.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "render_commands/render_rig.hpp"
#include "support/http_server.hpp"

// POSIX leaves it to the program to declare this variable. The array it points to ends in a null
// pointer, which is what stops the loop in rig_env.
extern char** environ;

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

// Builds the child's environment as KEY=VALUE strings: the inherited one with four variables
// replaced by the rig's own. The strings own the text, so a caller that passes their pointers to
// posix_spawn has to keep the vector alive and unchanged until the spawn returns.
std::vector<std::string> rig_env(const RenderRig& rig, const std::string& service_url) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    // Inherited values are dropped before the new ones are appended, because with two entries for
    // one key it would be up to the reader of the environment which of them counts.
    if (key == "TESSLING_LIBRARY" || key == "PATH" || key == "TARNMESH_SERVICE_API" ||
        key == "TMPDIR") {
      continue;
    }
    env.push_back(kv);
  }
  env.push_back("TESSLING_LIBRARY=" + rig.lib().string());
  env.push_back("PATH=" + rig.bin().string() + ":/usr/bin:/bin");
  env.push_back("TARNMESH_SERVICE_API=" + service_url);
  // Temporary directories go to a place beside the library, so a test can list it afterwards and
  // expect it to be empty.
  env.push_back("TMPDIR=" + (rig.lib().parent_path() / "scratch").string());
  return env;
}

// Polls `ready` until it holds, no longer than a generous bound.
bool eventually(const std::function<bool()>& ready) {
  // 3000 polls with 10 ms between them give about 30 s. A condition that already holds costs no
  // sleep.
  for (int i = 0; i < 3000; ++i) {
    if (ready()) return true;
    ::usleep(10000);
  }
  return false;
}

// Asks Linux's /proc about the process. No stat file means it is gone, and state Z counts as ended
// too: an orphan that was killed stays a zombie until whoever inherited it reaps it.
bool alive(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  // The command name stands in parentheses and may itself contain spaces or a closing one, so the
  // last one on the line is taken. In "123 (sleep) S 1" the state letter is two characters after
  // it.
  const char* close_paren = read ? std::strrchr(line, ')') : nullptr;
  return close_paren != nullptr && close_paren[2] != 'Z';
}

// Sorted, because directory iteration has no fixed order and callers compare whole lists. A
// missing directory throws, which fails the test that asked.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A render service whose image answer sends a first part and then stalls.
class StallingService {
 public:
  StallingService() {
    server_.routes().Post("/thumbnail", [this](const httplib::Request&, httplib::Response& res) {
      stall_after_first_chunk(res, 200, released_);
    });
    server_.start();
  }
  ~StallingService() {
    // The flag is set first, so that a stalled answer is let go before the server is told to stop.
    released_ = true;
    server_.stop();
  }
  std::string url() const { return server_.url(); }

 private:
  // Declared before server_ and therefore destroyed after it, since the route handler uses this
  // flag for as long as the server may run it.
  std::atomic<bool> released_{false};
  LocalServer server_;
};

// A signal in the middle of a render ends the hung child's group, removes
// the run's temporaries, leaves the old outputs and ends with 128 + signal.
TEST(Interrupts, SignalMidRenderCleansUpAndExitsWith128PlusSignal) {
  struct Case {
    const char* name;
    int sig;
    bool during_download;  // else during the footprint export
  };
  const std::vector<Case> cases = {
      {"SIGTERM during the export", SIGTERM, false},
      {"SIGINT during the export", SIGINT, false},
      {"SIGHUP during the download", SIGHUP, true},
  };
  for (const Case& c : cases) {
    RenderRig rig;
    StallingService stalling;
    rig.add_chip("LM358", {}, true);
    const fs::path chip = rig.chip("LM358");
    // Known old contents in two outputs let the checks below tell a kept file from a replaced one.
    write_file(chip / "LM358-footprint.svg", "old footprint");
    write_file(chip / "LM358-3d-iso.png", "old image");
    const fs::path pid_file = rig.lib().parent_path() / "exporter.pid";
    if (!c.during_download) {
      // The script puts a sleep in the background and records that sleep's pid, not its own. The
      // sleep is a grandchild of the program, so killing just the shell would leave it running,
      // and the check on the pid would notice.
      write_script(rig.bin() / "kicad-cli",
                   "sleep 600 & echo $! > '" + pid_file.string() + "'; wait\n");
    }
    const auto env = rig_env(rig, stalling.url());
    std::vector<char*> envp;
    // posix_spawn takes pointers to non-const char. These borrow from env, which must not change
    // while they are in use.
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string program = VELLIX_BINARY;
    std::string once = "once";
    std::string mpn = "LM358";
    char* argv[] = {program.data(), once.data(), mpn.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Started without waiting, because the test needs the pid to send a signal while the program
    // is still running.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    const fs::path scratch = rig.lib().parent_path() / "scratch";
    const bool reached = eventually([&] {
      // The shell creates the file before echo writes to it, so existence alone is not enough: an
      // empty file would make the stoi below throw.
      if (!c.during_download) return fs::exists(pid_file) && fs::file_size(pid_file) > 0;
      // The image's temporary, holding the first chunk of the stalled body
      // (the SVGs' temporaries come and go before it).
      for (const auto& name : names_in(chip)) {
        // The temporary can vanish between the listing and the size query. With an error code,
        // file_size then returns the largest value instead of throwing; that is not 12, so polling
        // goes on.
        std::error_code ec;
        if (name.rfind(".vx-", 0) == 0 && fs::file_size(chip / name, ec) == 12) return true;
      }
      return false;
    });
    // This expectation does not end the test, so the child still gets its signal and is reaped
    // when the wait runs out.
    EXPECT_TRUE(reached) << c.name;
    ::kill(pid, c.sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The program has to exit by itself with a code. Had the signal's default action killed it,
    // WIFEXITED would be false.
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    // With the usual numbers that is 143 for SIGTERM, 130 for SIGINT and 129 for SIGHUP.
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig) << c.name;

    if (!c.during_download) {
      const pid_t exporter = std::stoi(read_file(pid_file));
      // Polled, because waitpid above covers the program alone; its grandchild may take a moment
      // longer to disappear.
      EXPECT_TRUE(eventually([&] { return !alive(exporter); })) << c.name;
      EXPECT_EQ(names_in(scratch), std::vector<std::string>{}) << c.name;
    }
    // Finished before the signal, the footprint is new; cut off in its export, it is the old one.
    EXPECT_EQ(read_file(chip / "LM358-footprint.svg") == "old footprint", !c.during_download)
        << c.name;
    EXPECT_EQ(read_file(chip / "LM358-3d-iso.png"), "old image") << c.name;
    for (const auto& name : names_in(chip)) {
      // rfind with position 0 can match just at the start, so a result of 0 means the name begins
      // with the prefix.
      EXPECT_NE(name.rfind(".vx-", 0), 0u) << c.name << ": " << name;
    }
    // The marker has to outlast the interrupted run, so that the chip still counts as pending.
    EXPECT_TRUE(fs::exists(chip / ".thumb-pending")) << c.name;
  }
}

// The same with many workers, each in its own export: every child group
// ends, every worker's scratch directories and temporaries go, and no kind
// is recorded as failed, since only the signal ended it.
TEST(Interrupts, SignalDuringAParallelScanCleansUpEveryWorker) {
  constexpr int jobs = 20;  // more scratch directories than a small table holds
  for (const int sig : {SIGTERM, SIGHUP}) {
    RenderRig rig;
    for (int i = 0; i < jobs; ++i) {
      rig.add_chip("C" + std::to_string(i), {.sym = true, .fp = true, .step = false}, true);
    }
    const fs::path pids = rig.lib().parent_path() / "exporters.pid";
    // All the scripts share one file, so each appends its line; a plain > would truncate what the
    // others had written.
    write_script(rig.bin() / "kicad-cli",
                 "sleep 600 & echo $! >> '" + pids.string() + "'; wait\n");
    const auto env = rig_env(rig, rig.service().url());
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string program = VELLIX_BINARY;
    std::string scan = "scan";
    std::string j = "-j";
    // One worker for each chip. With fewer, the hung exports would hold all the workers, the
    // remaining chips would not start, and the wait for 20 pids would run out.
    std::string n = std::to_string(jobs);
    char* argv[] = {program.data(), scan.data(), j.data(), n.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::vector<pid_t> exporters;
    const bool reached = eventually([&] {
      // Each poll reads the whole file again, so the list is emptied first. What the last poll
      // read is what the checks below go through.
      exporters.clear();
      if (!fs::exists(pids)) return false;
      for (const auto& line : lines_of(read_file(pids))) exporters.push_back(std::stoi(line));
      return exporters.size() == static_cast<std::size_t>(jobs);
    });
    EXPECT_TRUE(reached) << sig;
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);

    for (const pid_t exporter : exporters) {
      EXPECT_TRUE(eventually([&] { return !alive(exporter); })) << sig << ": " << exporter;
    }
    EXPECT_EQ(names_in(rig.lib().parent_path() / "scratch"), std::vector<std::string>{}) << sig;
    for (int i = 0; i < jobs; ++i) {
      const fs::path chip = rig.chip("C" + std::to_string(i));
      for (const auto& name : names_in(chip)) {
        EXPECT_NE(name.rfind(".vx-", 0), 0u) << sig << ": " << name;
        // An exporter ended by the signal must not be taken for a tool that failed, which would
        // leave this file behind.
        EXPECT_NE(name, ".thumb-errors.json") << sig << ": C" << i;
      }
      EXPECT_TRUE(fs::exists(chip / ".thumb-pending")) << sig << ": C" << i;
      std::error_code ec;
      // The state file may be absent at this point; its contents are checked just when it exists.
      if (fs::exists(chip / ".thumb-state.json", ec)) {
        EXPECT_EQ(read_file(chip / ".thumb-state.json").find("failed"), std::string::npos) << i;
      }
    }
  }
}

// A tool that hangs fails its kind after the time limit; the scan goes on.
TEST(Interrupts, HungToolsFailTheirKindAtTheTimeLimit) {
  RenderRig rig;
  rig.add_chip("A1", {}, true);
  rig.add_chip("B2", {}, true);
  // exec replaces the shell with the sleep, so a single process hangs here, unlike the scripts
  // with a background child above.
  write_script(rig.bin() / "kicad-cli", "exec sleep 600\n");
  RunOptions options;
  options.env["TESSLING_LIBRARY"] = rig.lib().string();
  options.env["PATH"] = rig.bin().string() + ":/usr/bin:/bin";
  options.env["TARNMESH_SERVICE_API"] = rig.service().url();
  options.env["TMPDIR"] = (rig.lib().parent_path() / "scratch").string();
  options.env["VELLIX_TOOL_TIMEOUT"] = "1";
  options.env["VELLIX_PROBE_TIMEOUT"] = "1";
  const auto scan = run_vellix({"scan"}, options);
  // A failed kind does not change the scan's exit code. The two warnings are alike and name no
  // chip, so the expected text holds whichever chip comes first.
  EXPECT_EQ(scan.exit_code, 0);
  EXPECT_EQ(scan.err,
            "WARN: fp   failed: kicad-cli timed out after 1 s\n"
            "WARN: fp   failed: kicad-cli timed out after 1 s\n");
  EXPECT_NE(scan.out.find("processed 2 pending chip(s)"), std::string::npos) << scan.out;

  const auto health = run_vellix({"health"}, options);
  // A probe that hangs is reported like a tool that is not there, and health exits with 2.
  EXPECT_EQ(health.exit_code, 2);
  EXPECT_NE(health.out.find("kicad-cli         MISSING"), std::string::npos) << health.out;
}

// A report that cannot be delivered is a failure, told on standard error.
TEST(Interrupts, LostReportIsAFailure) {
  RenderRig rig;
  rig.add_chip("LM358", {}, true);
  struct Case {
    const char* redirect;
    const char* reason;
  };
  // Opening /dev/full succeeds and writing to it fails with ENOSPC; >&- starts the program with
  // descriptor 1 closed, so writing gives EBADF.
  for (const Case c :
       {Case{">/dev/full", "No space left on device"}, Case{">&-", "Bad file descriptor"}}) {
    const auto env = rig_env(rig, rig.service().url());
    RunOptions options;
    for (const auto& kv : env) {
      // Split at the first '=', since a value may contain more of them.
      const auto eq = kv.find('=');
      options.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const std::string command : {"once LM358", "status LM358", "touch-pending LM358"}) {
      // The shell is there to do the redirection; exec then puts the program in its place, so the
      // exit code is the program's own.
      const auto r = run_program(
          "/bin/sh",
          {"-c", "exec '" + std::string(VELLIX_BINARY) + "' " + command + " " + c.redirect},
          options);
      EXPECT_EQ(r.exit_code, 1) << command << c.redirect << r.err;
      EXPECT_NE(r.err.find(std::string("ERROR: cannot write to standard output: ") + c.reason),
                std::string::npos)
          << command << c.redirect << r.err;
      // Nothing meant for standard output landed in a library file.
      for (const auto& e : fs::recursive_directory_iterator(rig.chip("LM358"))) {
        // With descriptor 1 closed, the next file opened gets number 1 as the lowest free one, and
        // report text could end up inside it.
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(read_file(e.path()).find("OK: "), std::string::npos) << e.path();
      }
    }
  }
}

}  // namespace
}  // namespace vellix::testing

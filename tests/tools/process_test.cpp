#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tools/limits.hpp"
#include "tools/process.hpp"

using namespace vellix::tools;
using vellix::testing::EnvGuard;
using vellix::testing::TempDir;
using vellix::testing::write_script;

namespace {

// A bin directory first on PATH holding the scripts a test writes.
struct ScriptBin {
  TempDir dir;
  EnvGuard path{"PATH", std::string()};
  ScriptBin() : path("PATH", dir.path().string() + ":/usr/bin:/bin") {}
  void add(const std::string& name, const std::string& body) { write_script(dir / name, body); }
};

}  // namespace

TEST(RunCaptured, ArgumentsArriveByteForByte) {
  ScriptBin bin;
  bin.add("echoargs", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  const std::vector<std::string> args = {"two words", "\"quoted\" 'single'", "--leading-dash",
                                         "-x", "", "$HOME;`id`|*", "\xc3\xa9\xff"};
  auto out = run_captured(ToolRun{"echoargs", args});
  ASSERT_TRUE(out.ok()) << out.error().message();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]";
  EXPECT_EQ(out->stdout_bytes, expected);
  EXPECT_TRUE(out->status.success());
}

TEST(RunToFile, OutputGoesToANewPrivateFileNeverThroughAnEntryThere) {
  ScriptBin bin;
  // More than is kept of a captured stream, so nothing may be cut.
  bin.add("big", "head -c " + std::to_string(max_captured_tail + 4096) +
                     " /dev/zero | tr '\\0' x; echo oops >&2\n");
  TempDir dir;
  const std::string out_file = (dir / "out").string();
  auto out = run_to_file(ToolRun{"big", {}}, out_file);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_bytes, "");
  EXPECT_EQ(out->stderr_bytes, "oops\n");
  EXPECT_EQ(std::filesystem::file_size(out_file), max_captured_tail + 4096);
  EXPECT_EQ(std::filesystem::status(out_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A file or a link already at the name: the start fails, the target is untouched.
  vellix::testing::write_file(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  for (const char* name : {"out", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(run_to_file(ToolRun{"big", {}}, (dir / name).string()).ok());
  }
  EXPECT_EQ(vellix::testing::read_file(dir / "target"), "keep");
}

TEST(RunCaptured, StatusRules) {
  ScriptBin bin;
  bin.add("quiet", "exit 0\n");
  bin.add("three", "echo oops >&2\nexit 3\n");
  bin.add("killed", "kill -TERM $$\n");

  auto quiet = run_captured(ToolRun{"quiet", {}});
  ASSERT_TRUE(quiet.ok());
  EXPECT_TRUE(quiet->status.success());
  EXPECT_EQ(quiet->stdout_bytes, "");
  EXPECT_EQ(quiet->stderr_bytes, "");

  auto three = run_captured(ToolRun{"three", {}});
  ASSERT_TRUE(three.ok());
  EXPECT_FALSE(three->status.success());
  EXPECT_EQ(three->status.exit_code(), 3);
  EXPECT_EQ(three->stderr_bytes, "oops\n");

  auto killed = run_captured(ToolRun{"killed", {}});
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->status.success());
  EXPECT_EQ(killed->status.signal(), SIGTERM);
  EXPECT_FALSE(killed->status.exit_code().has_value());
}

TEST(RunCaptured, LargeOutputOnBothStreamsDoesNotDeadlock) {
  ScriptBin bin;
  // 4 MiB to each stream, interleaved, far beyond any pipe buffer.
  bin.add("chatty",
          "i=0; while [ $i -lt 64 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; "
          "i=$((i+1)); done\n");
  auto out = run_captured(ToolRun{"chatty", {}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes.size(), 64u * 65536u);
  EXPECT_EQ(out->stderr_bytes.size(), 64u * 65536u);
}

TEST(RunCaptured, StandardInputIsEmpty) {
  ScriptBin bin;
  bin.add("slurp", "cat; echo done\n");
  auto out = run_captured(ToolRun{"slurp", {}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->stdout_bytes, "done\n");
}

TEST(RunProgram, MissingOrNotExecutableIsAStartFailure) {
  ScriptBin bin;
  vellix::testing::write_file(bin.dir / "noexec", "#!/bin/sh\nexit 0\n");
  for (const char* name : {"vellix-no-such-program", "noexec"}) {
    auto captured = run_captured(ToolRun{name, {}});
    ASSERT_FALSE(captured.ok()) << name;
    EXPECT_TRUE(captured.error().os_error().has_value());
    auto attached = run_attached(ToolRun{name, {}});
    ASSERT_FALSE(attached.ok()) << name;
    EXPECT_TRUE(attached.error().os_error().has_value());
  }
}

TEST(RunAttached, ReturnsTheChildStatus) {
  ScriptBin bin;
  bin.add("fail3", "exit 3\n");
  bin.add("fine", "exit 0\n");
  auto fail = run_attached(ToolRun{"fail3", {}});
  ASSERT_TRUE(fail.ok());
  EXPECT_FALSE(fail->success());
  EXPECT_EQ(fail->exit_code(), 3);
  auto fine = run_attached(ToolRun{"fine", {}});
  ASSERT_TRUE(fine.ok());
  EXPECT_TRUE(fine->success());
}

TEST(RunAttached, ChildUsesTheProgramsOwnStreams) {
  ScriptBin bin;
  bin.add("attached", "cat; echo oops >&2; exit 3\n");
  TempDir t;
  vellix::testing::write_file(t / "in", "typed input\n");

  // Point this process's own streams at files for the duration of the run.
  std::fflush(nullptr);
  const std::string names[3] = {(t / "in").string(), (t / "out").string(), (t / "err").string()};
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) {
    saved[fd] = ::dup(fd);
    const int f = fd == 0 ? ::open(names[fd].c_str(), O_RDONLY)
                          : ::open(names[fd].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(f, fd);
    ::close(f);
  }
  auto status = run_attached(ToolRun{"attached", {}});
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }

  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->exit_code(), 3);
  EXPECT_EQ(vellix::testing::read_file(t / "out"), "typed input\n");
  EXPECT_EQ(vellix::testing::read_file(t / "err"), "oops\n");
}

namespace {

// Alive and not a zombie: the process named by the first line of `pid_file`.
bool still_running(const std::filesystem::path& pid_file) {
  const std::string text = vellix::testing::read_file(pid_file);
  const std::string stat_path = "/proc/" + std::to_string(std::stol(text)) + "/stat";
  std::FILE* f = std::fopen(stat_path.c_str(), "r");
  if (f == nullptr) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char* close_paren = read ? std::strrchr(line, ')') : nullptr;
  return close_paren != nullptr && close_paren[1] == ' ' && close_paren[2] != 'Z';
}

// A killed process takes a moment to die; this waits for that, no longer than
// a generous bound, and tells whether it did.
bool ends(const std::filesystem::path& pid_file) {
  for (int i = 0; i < 1000; ++i) {
    if (!still_running(pid_file)) return true;
    ::usleep(10000);
  }
  return false;
}

}  // namespace

// A child is waited for only up to its time limit and only for itself: a
// hung tool is ended with its whole process group, and a helper left holding
// the pipes is not waited for.
TEST(ChildLimits, HungToolsAndLeftoverHelpersEndWithTheirGroup) {
  struct Case {
    const char* name;
    std::string script;  // writes the pid of the process that must not survive to $1
    bool captured;
    bool times_out;
  };
  const std::vector<Case> cases = {
      {"hung, captured", "sleep 600 & echo $! > \"$1\"; wait\n", true, true},
      {"hung, attached", "sleep 600 & echo $! > \"$1\"; wait\n", false, true},
      {"helper holding the pipes", "sleep 600 & echo $! > \"$1\"; exit 0\n", true, false},
  };
  for (const Case& c : cases) {
    ScriptBin bin;
    bin.add("tool", c.script);
    const auto pid_file = bin.dir / "pid";
    // The helper case would reach its limit only if it were waited for.
    const auto limit = std::chrono::seconds(c.times_out ? 1 : 120);
    const ToolRun run{"tool", {pid_file.string()}, limit};
    std::optional<ExitStatus> status;
    if (c.captured) {
      auto out = run_captured(run);
      ASSERT_TRUE(out.ok()) << c.name;
      status = out->status;
    } else {
      auto out = run_attached(run);
      ASSERT_TRUE(out.ok()) << c.name;
      status = *out;
    }
    EXPECT_EQ(status->timed_out_after.has_value(), c.times_out) << c.name;
    EXPECT_EQ(status->success(), !c.times_out) << c.name;
    if (c.times_out) {
      EXPECT_EQ(timed_out_message(run, *status), "tool timed out after 1 s") << c.name;
    }
    EXPECT_TRUE(ends(pid_file)) << c.name;
  }
}

TEST(ChildLimits, OnlyTheTailOfAFloodIsKept) {
  ScriptBin bin;
  // 24 MiB on standard output, ending in a verdict line.
  bin.add("flood", "head -c 25165824 /dev/zero; echo verdict: done\n");
  auto out = run_captured(ToolRun{"flood", {}});
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_bytes.size(), vellix::tools::max_captured_tail);
  EXPECT_EQ(out->stdout_bytes.substr(out->stdout_bytes.size() - 14), "verdict: done\n");
}

TEST(ChildLimits, LimitsComeFromTheEnvironment) {
  struct Case {
    const char* value;
    long tool;
    long probe;
  };
  for (const Case c : {Case{nullptr, 600, 30}, Case{"5", 5, 5}, Case{"0", 600, 30},
                       Case{"-3", 600, 30}, Case{"12s", 600, 30}, Case{"", 600, 30}}) {
    std::optional<std::string> value;
    if (c.value != nullptr) value = c.value;
    EnvGuard tool("VELLIX_TOOL_TIMEOUT", value);
    EnvGuard probe("VELLIX_PROBE_TIMEOUT", value);
    EXPECT_EQ(export_time_limit().count(), c.tool) << (c.value ? c.value : "unset");
    EXPECT_EQ(probe_time_limit().count(), c.probe) << (c.value ? c.value : "unset");
  }
}

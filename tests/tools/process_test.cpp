#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "support/temp_dir.hpp"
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

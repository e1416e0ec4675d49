// Whole-library listings print each chip as it is judged, not after the
// last one: the reader's pipe is kept small and full, so the program is held
// in its first lines while the last chip changes; a listing that judged
// every chip before printing would still show that chip as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace vellix::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kChips = 600;

std::string chip_name(int i) {
  std::string digits = std::to_string(i);
  return "C" + std::string(4 - digits.size(), '0') + digits;
}

// Runs vellix with `args` on `lib`, its standard output a one-page pipe.
// `first` bytes are read, then `meanwhile` runs, then the rest is read.
std::string read_around(const fs::path& lib, const std::vector<std::string>& args,
                        std::size_t first, const std::function<void()>& meanwhile) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  EXPECT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> env_text = {"TESSLING_LIBRARY=" + lib.string()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("TESSLING_LIBRARY=", 0) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {VELLIX_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, VELLIX_BINARY, &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);

  std::string out;
  char c = 0;
  while (out.size() < first && ::read(fds[0], &c, 1) == 1) out.push_back(c);
  meanwhile();
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return out;
}

class StreamedListing : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kChips; ++i) fs::create_directory(lib() / chip_name(i));
  }
  fs::path lib() const { return tmp_.path(); }
  // The last chip of the listing gets a pending marker.
  void mark_last() const { write_file(lib() / chip_name(kChips - 1) / ".thumb-pending", ""); }

 private:
  TempDir tmp_;
};

TEST_F(StreamedListing, StatusPrintsTheFirstLinesBeforeJudgingTheLast) {
  const std::string out = read_around(lib(), {"status", "--all"}, 1, [&] { mark_last(); });
  const auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), std::size_t(kChips));
  EXPECT_EQ(lines.front(), "C0000  sym=no-source  fp=no-source  3d=no-source  -");
  EXPECT_EQ(lines.back(), "C0599  sym=no-source  fp=no-source  3d=no-source  pending");
}

TEST_F(StreamedListing, StatusJsonIsOneDocumentSentInPieces) {
  const std::string out =
      read_around(lib(), {"status", "--all", "--json"}, 10, [&] { mark_last(); });
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  const auto doc = nlohmann::json::parse(out);
  ASSERT_EQ(doc["chips"].size(), std::size_t(kChips));
  EXPECT_EQ(doc["chips"][0]["pending"], false);
  EXPECT_EQ(doc["chips"][kChips - 1]["mpn"], "C0599");
  EXPECT_EQ(doc["chips"][kChips - 1]["pending"], true);
  EXPECT_EQ(doc["library"], lib().string());
}

TEST_F(StreamedListing, ScanDryRunPrintsEachPlanAsItIsJudged) {
  // Every chip has a symbol never rendered; the last one loses its source
  // meanwhile, and with it its plan.
  for (int i = 0; i < kChips; ++i) {
    write_file(lib() / chip_name(i) / (chip_name(i) + ".kicad_sym"), "(kicad_symbol_lib)\n");
  }
  const std::string last = chip_name(kChips - 1);
  const std::string out = read_around(lib(), {"scan", "--changed", "--dry-run"}, 1,
                                      [&] { fs::remove(lib() / last / (last + ".kicad_sym")); });
  const auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), std::size_t(kChips));
  EXPECT_EQ(lines.front(), "C0000 sym (output missing)");
  EXPECT_EQ(lines[kChips - 2], "C0598 sym (output missing)");
  EXPECT_EQ(lines.back(), "OK: would render 599 chip(s); nothing rendered");
}

}  // namespace
}  // namespace vellix::testing

// Where install puts the completion file, when it adds the hook, which skill
// URL it takes, and the install command run through the binary with a local
// wiki named in the environment.

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/args.hpp"
#include "cli/completions.hpp"
#include "cli/install.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tools/build_config.hpp"

namespace fs = std::filesystem;
using vellix::testing::EnvGuard;
using vellix::testing::LocalServer;
using vellix::testing::read_file;
using vellix::testing::RunOptions;
using vellix::testing::TempDir;
using vellix::testing::write_file;

namespace {

// The bare text as the progress callback receives it; the binary prints it with "OK: " in front.
constexpr const char* hook_line =
    ".bashrc: completion hook appended (open a new shell or `source ~/.bashrc`)";

// The install command adds the hook only where bash-completion is missing system-wide. The tests
// ask the same question, so their expectations follow the machine they run on.
bool system_bash_completion() {
  return fs::exists("/usr/share/bash-completion/bash_completion");
}

// In both variables nullopt means unset, which is kept apart from set but empty.
struct DirCase {
  const char* name;
  std::optional<std::string> user_dir;  // BASH_COMPLETION_USER_DIR
  std::optional<std::string> data_home;  // XDG_DATA_HOME
  std::string expected;
};

class UserCompletionDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(UserCompletionDir, FollowsBashCompletionsOwnSearch) {
  // Both variables are put in a known state for each case, so the environment of the test run
  // cannot decide the result.
  EnvGuard user("BASH_COMPLETION_USER_DIR", GetParam().user_dir);
  EnvGuard data("XDG_DATA_HOME", GetParam().data_home);
  EXPECT_EQ(vellix::cli::user_completion_dir("/home/ada"), fs::path(GetParam().expected));
}

// The cases fix the order: the user directory first, then the data home, then the default below
// the home. The suffix differs too: /bc gains only completions, while /data gains
// bash-completion/completions. Empty, relative or non-UTF-8 values are passed over as if unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserCompletionDir,
    ::testing::Values(
        DirCase{"neither", std::nullopt, std::nullopt,
                "/home/ada/.local/share/bash-completion/completions"},
        DirCase{"xdg", std::nullopt, std::string("/data"), "/data/bash-completion/completions"},
        DirCase{"user_dir_first", std::string("/bc"), std::string("/data"), "/bc/completions"},
        DirCase{"empty_xdg", std::nullopt, std::string(),
                "/home/ada/.local/share/bash-completion/completions"},
        DirCase{"relative_xdg_ignored", std::nullopt, std::string("data"),
                "/home/ada/.local/share/bash-completion/completions"},
        DirCase{"not_utf8_ignored", std::string("/b\xFF"), std::nullopt,
                "/home/ada/.local/share/bash-completion/completions"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseSkillUrl, HttpsOrThisMachineOnly) {
  using vellix::cli::choose_skill_url;
  // A null pointer is what getenv returns for an unset variable; it and an empty value both select
  // the built-in URL.
  EXPECT_EQ(*choose_skill_url(nullptr), vellix::tools::build::skill_url);
  EXPECT_EQ(*choose_skill_url(""), vellix::tools::build::skill_url);
  for (const char* good : {"https://mirror.example/SKILL.md", "http://127.0.0.1:8766/x",
                           "http://localhost/x", "http://[::1]:80/x", "http://127.1.2.3/x"}) {
    const auto r = choose_skill_url(good);
    ASSERT_TRUE(r.ok()) << good;
    EXPECT_EQ(*r, good);
  }
  for (const char* bad : {"http://wiki.orvane.example/SKILL.md", "http://127.evil.example/x",
                          "ftp://127.0.0.1/x", "file:///etc/passwd", "https://", "wiki/SKILL.md"}) {
    const auto r = choose_skill_url(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(),
              std::string("VELLIX_SKILL_URL must be an https URL (or http to this machine): ") + bad);
  }
}

TEST(InstallCompletions, PlacedWhereAskedAndHookOnlyWhenWanted) {
  TempDir home;
  // Kept apart from the home, so a file written to the default place shows up there as a stray
  // .local.
  TempDir data;
  write_file(home / ".bashrc", "export A=1\n");
  std::vector<std::string> lines;
  const auto record = [&](std::string_view l) { lines.emplace_back(l); };

  const fs::path dir = data / "bash-completion/completions";
  // The braces give the target directory and whether the hook is wanted. With false the .bashrc
  // must stay untouched although it has no marker yet.
  auto report = vellix::cli::install_completions(home.path(), {dir, false}, record);
  EXPECT_EQ(report.completion_dir, dir);
  EXPECT_FALSE(report.hook_appended);
  EXPECT_EQ(read_file(dir / "vellix"),
            vellix::cli::completion_script(vellix::cli::CompletionShell::bash));
  EXPECT_EQ(read_file(home / ".bashrc"), "export A=1\n");
  EXPECT_FALSE(fs::exists(home / ".local"));
  EXPECT_EQ(lines, std::vector<std::string>{"bash completions at " + (dir / "vellix").string()});

  lines.clear();
  // An empty directory selects the default place below the home.
  report = vellix::cli::install_completions(home.path(), {{}, true}, record);
  EXPECT_TRUE(report.hook_appended);
  EXPECT_TRUE(fs::exists(home / ".local/share/bash-completion/completions/vellix"));
  EXPECT_EQ(lines.back(), hook_line);
}

// The lines of a successful install, through the binary.
std::string expected_completion_lines(const fs::path& dir) {
  // The hook line is expected exactly when the system has no bash-completion of its own.
  return "OK: bash completions at " + (dir / "vellix").string() + "\n" +
         (system_bash_completion() ? "" : std::string("OK: ") + hook_line + "\n");
}

TEST(InstallCommand, CompletionsOnlyNeedsNoWiki) {
  TempDir home;
  TempDir data;
  // Without this file no hook could be added, and the hook expectations below would fail on
  // machines lacking bash-completion.
  write_file(home / ".bashrc", "export A=1\n");
  RunOptions opts;
  opts.env["HOME"] = home.path().string();
  opts.env["XDG_DATA_HOME"] = data.path().string();
  opts.env["BASH_COMPLETION_USER_DIR"] = std::nullopt;
  // Unreachable on purpose: the wiki must not be asked.
  opts.env["VELLIX_SKILL_URL"] = "http://127.0.0.1:1/SKILL.md";
  const auto r = vellix::testing::run_vellix({"install", "--completions-only"}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const fs::path dir = data / "bash-completion/completions";
  EXPECT_EQ(r.out, expected_completion_lines(dir) +
                       "\nOK: vellix completions installed. Run `vellix install` to fetch "
                       "SKILL.md.\n");
  EXPECT_EQ(read_file(dir / "vellix"),
            vellix::cli::completion_script(vellix::cli::CompletionShell::bash));
  // A missing .claude shows that the skill step was skipped altogether, not tried and then
  // ignored.
  EXPECT_FALSE(fs::exists(home / ".claude"));
  // Compares two truths: the file is unchanged if and only if the system provides bash-completion,
  // so one line covers both kinds of machine.
  EXPECT_EQ(read_file(home / ".bashrc") == "export A=1\n", system_bash_completion());
}

TEST(InstallCommand, SkillUrlFromTheEnvironment) {
  LocalServer wiki;
  wiki.routes().Get("/mirror/SKILL.md", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("mirrored skill", "text/markdown");
  });
  wiki.start();
  TempDir home;
  RunOptions opts;
  opts.env["HOME"] = home.path().string();
  // Unset so that the completions land below HOME, where the expected output looks for them.
  opts.env["XDG_DATA_HOME"] = std::nullopt;
  opts.env["BASH_COMPLETION_USER_DIR"] = std::nullopt;
  opts.env["VELLIX_SKILL_URL"] = wiki.url() + "/mirror/SKILL.md";
  const auto r = vellix::testing::run_vellix({"install"}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const fs::path skill = home / ".claude/skills/vellix/SKILL.md";
  // The text is 14 bytes long, the count that the first output line repeats.
  EXPECT_EQ(read_file(skill), "mirrored skill");
  // No .bashrc here, so no hook line either way.
  EXPECT_EQ(r.out, "OK: skill installed at " + skill.string() + " (14 bytes from wiki)\n" +
                       "OK: bash completions at " +
                       (home / ".local/share/bash-completion/completions/vellix").string() +
                       "\n\nOK: vellix installed. Try `vellix health`.\n");

  // A plain-http wiki elsewhere is refused before anything is fetched or written.
  TempDir other;
  // The other settings carry over from the first run, so a completion file would also go below
  // this new home and break the emptiness check at the end.
  opts.env["HOME"] = other.path().string();
  opts.env["VELLIX_SKILL_URL"] = "http://wiki.orvane.example/SKILL.md";
  const auto refused = vellix::testing::run_vellix({"install"}, opts);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  // The whole of stderr is compared, so no connectivity hints may follow: the URL was refused
  // before any connection was tried.
  EXPECT_EQ(refused.err,
            "ERROR: install aborted — VELLIX_SKILL_URL must be an https URL (or http to this "
            "machine): http://wiki.orvane.example/SKILL.md\n");
  EXPECT_TRUE(fs::is_empty(other.path()));
}

}  // namespace

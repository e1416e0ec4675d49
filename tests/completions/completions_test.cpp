// The generated scripts, driven through each shell's own completion machinery.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "cli/completions.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vellix::testing::run_program;
using vellix::testing::run_vellix;
using vellix::testing::TempDir;

namespace {

// Ends with a slash because complete() appends the helper script names straight onto it.
const std::string helpers = std::string(VELLIX_SOURCE_DIR) + "/tests/completions/";

// The shell's full path, found on PATH, or empty.
std::string find_program(const std::string& name) {
  // getenv gives null when PATH is unset; the empty string then yields no directories, so the
  // result is empty and the shell counts as not installed.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    // An empty PATH entry, as in "/usr/bin::/bin", is passed over rather than tried as a path
    // relative to the current directory.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Shells list candidates in their own order, so the lines are sorted before tests compare them
// with fixed lists. Duplicates are kept, so a candidate offered twice fails an exact comparison. A
// line without a tab is kept whole, since find() then returns npos.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // fish prints "candidate<TAB>description".
    line = line.substr(0, line.find('\t'));
    if (!line.empty()) out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Downloaded chip directories may be named anything a file can be.
const std::vector<std::string> hostile_names = {"$(touch pwned)", "x;touch pwned", "`touch pwned`",
                                                ">pwned", "a b"};

// The name is the argument to `vellix completions`, selects the branch in complete() and labels
// the test instance; the binary is what gets looked up on PATH.
struct Shell {
  std::string name;
  std::string binary;
};

class ShellCompletion : public ::testing::TestWithParam<Shell> {
 protected:
  // GTEST_SKIP and a failed ASSERT both return from here and keep the test body from running, so a
  // test that does run has shell_, script_ and the sample library in place.
  void SetUp() override {
    shell_ = find_program(GetParam().binary);
    if (shell_.empty()) GTEST_SKIP() << GetParam().binary << " is not installed";
    if (GetParam().name == "bash" && !fs::exists("/usr/share/bash-completion/bash_completion")) {
      GTEST_SKIP() << "bash-completion is not installed";
    }
    const auto printed = run_vellix({"completions", GetParam().name});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    ASSERT_EQ(printed.err, "");
    script_ = dir_ / ("vellix." + GetParam().name);
    vellix::testing::write_file(script_, printed.out);
    fs::create_directories(dir_ / "lib/LM358");
    fs::create_directories(dir_ / "lib/NE555");
    // Directory names a careless script would run as commands or split.
    for (const auto& name : hostile_names) fs::create_directories(dir_ / "lib" / name);
    // A plain file among the directories: every_chip() leaves it out, so a script that offers
    // files as MPNs fails the exact comparisons.
    vellix::testing::write_file(dir_ / "lib/README", "not a chip\n");
  }

  // Every candidate the shell offers for `line` (the cursor at its end).
  std::vector<std::string> complete(const std::string& line) {
    vellix::testing::RunOptions opts;
    // The shell sees only the temporary library and home. The working directory is dir_ as well,
    // so a chip name run as a command would create "pwned" exactly where the tests look for it.
    opts.env["TESSLING_LIBRARY"] = (dir_ / "lib").string();
    opts.env["HOME"] = dir_.path().string();
    opts.cwd = dir_.path().string();
    vellix::testing::ProgramResult r;
    const std::string& shell = GetParam().name;
    if (shell == "bash") {
      // The flags given to each shell keep the user's own startup files from adding completions or
      // changing the result.
      r = run_program(shell_, {"--norc", "--noprofile", helpers + "bash_complete.bash",
                               script_.string(), line},
                      opts);
    } else if (shell == "zsh") {
      // compinit is slow to scan fpath; its dump is kept for the whole run.
      static const TempDir zsh_cache;
      opts.env["ZCAPTURE_DUMP"] = (zsh_cache / "zcompdump").string();
      r = run_program(shell_, {"-f", helpers + "zsh_capture.zsh", script_.string(), line}, opts);
    } else {
      // The script path and the line travel as $argv[1] and $argv[2] instead of being pasted into
      // the command text, so quotes or "$(" in the line are not parsed by this outer fish command.
      r = run_program(shell_, {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                               script_.string(), line},
                      opts);
    }
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_EQ(r.exit_code, 0) << shell << " failed for '" << line << "': " << r.err;
    return sorted_lines(r.out);
  }

  // GoogleTest builds a new fixture for each test, so a "pwned" file left by one test cannot be
  // seen by another.
  TempDir dir_;
  std::string shell_;
  fs::path script_;
};

using Lines = std::vector<std::string>;

TEST_P(ShellCompletion, CompletesSubcommandNames) {
  // Comparing whole lists catches surplus candidates as well as missing ones.
  EXPECT_EQ(complete("vellix re"), Lines{"rerender"});
  EXPECT_EQ(complete("vellix touch"), Lines{"touch-pending"});
  EXPECT_EQ(complete("vellix "),
            (Lines{"catalogue", "check", "completions", "config", "diff", "health", "help", "install",
                   "once", "rerender", "scan", "status", "touch-pending"}));
}

TEST_P(ShellCompletion, OffersTheShellsForCompletions) {
  EXPECT_EQ(complete("vellix completions "), (Lines{"bash", "fish", "zsh"}));
  EXPECT_EQ(complete("vellix completions z"), Lines{"zsh"});
}

TEST_P(ShellCompletion, OffersOptionsAndKindValues) {
  // The X fills the MPN position, so the word being completed is an option; --version must appear
  // at the root only, not under a subcommand.
  const auto rerender = complete("vellix rerender X --");
  EXPECT_NE(std::find(rerender.begin(), rerender.end(), "--kind"), rerender.end());
  EXPECT_NE(std::find(rerender.begin(), rerender.end(), "--help"), rerender.end());
  EXPECT_EQ(std::find(rerender.begin(), rerender.end(), "--version"), rerender.end());

  EXPECT_EQ(complete("vellix rerender X --kind "), (Lines{"3d", "all", "fp", "sym"}));

  const auto root = complete("vellix --");
  EXPECT_NE(std::find(root.begin(), root.end(), "--version"), root.end());
  EXPECT_NE(std::find(root.begin(), root.end(), "--help"), root.end());
}

// Sorted the same bytewise way as sorted_lines(), so the two compare directly: "$(touch pwned)"
// and ">pwned" come before "LM358", and "`touch pwned`", "a b" and "x;touch pwned" come after
// "NE555".
Lines every_chip() {
  Lines all = hostile_names;
  all.insert(all.end(), {"LM358", "NE555"});
  std::sort(all.begin(), all.end());
  return all;
}

TEST_P(ShellCompletion, OffersChipDirectoriesForTheMpn) {
  EXPECT_EQ(complete("vellix status "), every_chip());
  EXPECT_EQ(complete("vellix rerender N"), Lines{"NE555"});
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  // Only the first positional is an MPN (zsh offers the options there instead).
  const auto after_shell = complete("vellix completions bash ");
  EXPECT_EQ(std::find(after_shell.begin(), after_shell.end(), "LM358"), after_shell.end());
  EXPECT_EQ(std::find(after_shell.begin(), after_shell.end(), "bash"), after_shell.end());
}

TEST_P(ShellCompletion, OffersEveryMpnOfAPositionalThatTakesMany) {
  // `check` takes any number of MPNs: each word after the first is one too.
  EXPECT_EQ(complete("vellix check A "), every_chip());
  // An option and an earlier MPN stand between the command and the cursor; neither may stop the
  // last word from being completed as an MPN.
  EXPECT_EQ(complete("vellix check A --json LM358 N"), Lines{"NE555"});
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

// Each hostile name, reached from a prefix, arrives as one word holding
// exactly that name and runs nothing.
TEST_P(ShellCompletion, CompletesAHostileNameAsOneQuotedWord) {
  // Names that begin with shell syntax are reached through an open single quote, so "$(", "`" and
  // ">" are literal text in the typed line. The expected value is the bare name without quoting,
  // and a name split at its space would give two lines or a shorter one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vellix status x", "x;touch pwned"},
      {"vellix status a", "a b"},
      {"vellix status '$(", "$(touch pwned)"},
      {"vellix rerender '`", "`touch pwned`"},
      {"vellix once '>", ">pwned"},
  };
  for (const auto& [line, name] : cases) {
    EXPECT_EQ(complete(line), Lines{name}) << line;
  }
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

// The last argument names each instance after its shell, so a failure shows which one it was.
INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion,
                         ::testing::Values(Shell{"bash", "bash"}, Shell{"zsh", "zsh"},
                                           Shell{"fish", "fish"}),
                         [](const auto& info) { return info.param.name; });

// The walker is generic: a tree it has never seen is completed from the table.
TEST(GenerateCompletions, FollowsTheTreeItIsGiven) {
  using namespace vellix::cli;
  const std::vector<SubcommandSpec> tree = {
      {"paint", "Paint something",
       {ArgSpec{"colour", ArgForm::long_option, "--colour", "COLOUR", false, std::nullopt,
                {"red", "teal"}, {}, "Which colour"}}},
  };
  for (const auto shell : {CompletionShell::bash, CompletionShell::zsh, CompletionShell::fish}) {
    std::ostringstream out;
    generate_completions(shell, tree, "demo-tool", out);
    const std::string script = out.str();
    EXPECT_NE(script.find("paint"), std::string::npos);
    EXPECT_NE(script.find("teal"), std::string::npos);
    EXPECT_NE(script.find("colour"), std::string::npos);
    // A subcommand of the real program must not leak into a script generated from another tree.
    EXPECT_EQ(script.find("rerender"), std::string::npos);
    EXPECT_NE(script.find("demo-tool"), std::string::npos);
  }
}

}  // namespace

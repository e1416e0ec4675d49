/*
 * Tests the command line from two sides. Most tests run the program through run_vellix and compare
 * its exit status and both output streams, while the parser and the escape stripper are called
 * directly. Help that was asked for exits 0 and leaves standard error empty; a call that cannot be
 * understood exits 2 and leaves standard output empty. The tables mostly look for substrings, so
 * the text around them may change without breaking a row.
 */
#include <gtest/gtest.h>

#include "cli/command_tree.hpp"
#include "cli/completions.hpp"
#include "cli/console.hpp"
#include "support/run_program.hpp"

using vellix::testing::run_vellix;

namespace {

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace

TEST(CommandLine, NoArgumentsPrintsHelpOnStandardError) {
  auto r = run_vellix({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "Render symbol/footprint/3D thumbnails for tessling library entries."));
  EXPECT_TRUE(contains(r.err, std::string(vellix::cli::program_long_about)));
  EXPECT_TRUE(contains(r.err, "touch-pending"));
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string must_contain;
  };
  const Case cases[] = {
      {{"--version"}, "vellix 0.5.1\n"},
      {{"-V"}, "vellix 0.5.1\n"},
      {{"--help"}, "<MPN>-3d-iso.png     OCCT-direct render via service-tarnmesh /thumbnail\n"},
      {{"-h"}, "completions"},
      {{"help"}, "Print shell completions to stdout: `vellix completions bash`"},
      {{"help", "rerender"}, "Which thumbnail to re-render. Default = all three"},
      {{"rerender", "--help"}, "--kind KIND"},
      {{"once", "-h"}, "Render all three thumbnails for one chip (writes alongside the source files)"},
      // A subcommand's usage names the program before the subcommand.
      {{"once", "--help"}, "Usage: vellix once [OPTIONS] MPN\n"},
      {{"help", "completions"}, "Usage: vellix completions [OPTIONS] SHELL\n"},
      {{"touch-pending", "-h"}, "Usage: vellix touch-pending [OPTIONS] MPN\n"},
      {{"help", "rerender"}, "Usage: vellix rerender [OPTIONS] MPN\n"},
  };
  // The failure messages print args[0], so a row with an empty argument list would read past the
  // end of its vector.
  for (const auto& c : cases) {
    auto r = run_vellix(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0];
    EXPECT_TRUE(contains(r.out, c.must_contain)) << c.args[0] << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  // The table accepts extra text around its substring; here the version line must be the whole
  // output.
  EXPECT_EQ(run_vellix({"--version"}).out, "vellix 0.5.1\n");
}

TEST(CommandLine, SubcommandsAreListedInDeclarationOrder) {
  auto r = run_vellix({"--help"});
  std::size_t last = 0;
  for (const char* name : {"once", "scan", "status", "rerender", "health", "config",
                           "touch-pending", "install", "completions", "help"}) {
    // The line break, two spaces and trailing space match only a row of the listing, so a name
    // that merely occurs in a sentence does not count.
    const auto at = r.out.find(std::string("\n  ") + name + " ");
    // Stops here on a missing name: npos is the largest size_t, and once stored in `last` it would
    // make every later comparison fail as well.
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
}

TEST(CommandLine, UsageErrorsExitTwoOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string must_contain;
  };
  // The shell names are matched with their case, so "Bash" is refused. The last two rows are not
  // UTF-8: the byte 0xff occurs nowhere in UTF-8, and 0xc3 opens a two-byte character that never
  // ends.
  const Case cases[] = {
      {{"completions", "powershell"}, "powershell not in {bash,zsh,fish}"},
      {{"completions", "Bash"}, "Bash not in {bash,zsh,fish}"},
      {{"completions"}, "SHELL"},
      {{"once"}, "MPN"},
      {{"status"}, "MPN"},
      {{"touch-pending"}, "MPN"},
      {{"rerender"}, "MPN"},
      {{"bogus"}, "bogus"},
      {{"once", "A", "B"}, "B"},
      {{"scan", "extra"}, "extra"},
      {{"rerender", "X", "--kind"}, "--kind"},
      {{"--kind", "sym"}, "--kind"},
      {{"help", "nope"}, "nope"},
      {{"once", "\xff\xfe"}, "UTF-8"},
      {{"rerender", "X", "--kind", "s\xc3"}, "UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = run_vellix(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_TRUE(contains(r.err, c.must_contain)) << c.args[0] << ": " << r.err;
  }
}

TEST(CommandLine, ParsedRecords) {
  auto parse = [](std::vector<const char*> args) {
    // The parser gets an argv as main would, with the program's name in front of the real
    // arguments.
    args.insert(args.begin(), "vellix");
    return vellix::cli::parse_command_line(static_cast<int>(args.size()), args.data());
  };
  using namespace vellix::cli;
  auto rerender = parse({"rerender", "X"});
  ASSERT_TRUE(rerender.cli);
  EXPECT_EQ(rerender.cli->command, "rerender");
  EXPECT_EQ(rerender.cli->value("mpn"), "X");
  // No --kind was given, so this is the parser's default.
  EXPECT_EQ(rerender.cli->value("kind"), "all");

  // --kind is free text for the parser; the command judges it.
  auto sym = parse({"rerender", "--kind", "SYM", "a b"});
  ASSERT_TRUE(sym.cli);
  EXPECT_EQ(sym.cli->value("kind"), "SYM");
  EXPECT_EQ(sym.cli->value("mpn"), "a b");

  // After `--` nothing is read as an option, so a value with a leading dash can still be the MPN.
  auto dash = parse({"once", "--", "-weird"});
  ASSERT_TRUE(dash.cli);
  EXPECT_EQ(dash.cli->value("mpn"), "-weird");

  const std::pair<const char*, CompletionShell> shells[] = {
      {"bash", CompletionShell::bash}, {"zsh", CompletionShell::zsh}, {"fish", CompletionShell::fish}};
  for (const auto& [name, shell] : shells) {
    auto c = parse({"completions", name});
    ASSERT_TRUE(c.cli) << name;
    EXPECT_EQ(completion_shell(c.cli->value("shell")), shell);
  }
  for (const char* name : {"scan", "health", "config", "install"}) {
    auto c = parse({name});
    ASSERT_TRUE(c.cli) << name;
  }
}

TEST(StripAnsi, Sequences) {
  using vellix::cli::strip_ansi;
  struct Case {
    std::string in;
    std::string out;
  };
  // A sequence runs from ESC and '[' to the next 'm', and all of it goes: "a", ESC, "[1;31;4m",
  // "b" leaves "ab". Other bytes, such as the three of the UTF-8 dash, pass through unchanged.
  const Case cases[] = {
      {"\x1b[36mLM358\x1b[0m \xe2\x80\x94 ok", "LM358 \xe2\x80\x94 ok"},
      {"no escapes at all", "no escapes at all"},
      {"a\x1b[1;31;4mb", "ab"},
      {"tail \x1b[12;3", "tail "},            // unterminated: dropped to the end
      {"lone \x1b end", "lone \x1b end"},      // ESC not followed by '['
      {"end \x1b", "end \x1b"},
      {"\x1b]0;title\x07", "\x1b]0;title\x07"},  // not a CSI sequence
      {"\x1b[\x1b[0m", ""},                     // the first ESC's run ends at 'm'
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.out;
}

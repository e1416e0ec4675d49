// Help that answers: near misses for subcommands and chips, the sections
// below the root help, and the manual page written from the same table.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/command_tree.hpp"
#include "cli/man_page.hpp"
#include "cli/reference.hpp"
#include "cli/suggest.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vellix::testing::run_program;
using vellix::testing::run_vellix;
using vellix::testing::RunOptions;
using vellix::testing::TempDir;

namespace {

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

TEST(EditDistance, CountsEditsWithSwapsAsOne) {
  using vellix::cli::edit_distance;
  struct Case {
    const char* a;
    const char* b;
    std::size_t want;
  };
  // "sacn" is one edit from "scan" because swapping two neighbours counts once; as two
  // substitutions it would cost 2. Case costs nothing, and against an empty string the distance is
  // the other's length, 4 for "once".
  const Case cases[] = {
      {"scan", "scan", 0}, {"sacn", "scan", 1},   {"SCAN", "scan", 0}, {"scn", "scan", 1},
      {"scaan", "scan", 1}, {"sxan", "scan", 1},  {"cnas", "scan", 3}, {"", "once", 4},
      {"helth", "health", 1}, {"touchpending", "touch-pending", 1}, {"abc", "", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.want) << c.a << " / " << c.b;
    // The distance must not depend on which word was typed and which one is in the table.
    EXPECT_EQ(edit_distance(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(SimilarSubcommands, NearestWithinTwoEdits) {
  using vellix::cli::similar_subcommands;
  const auto& table = vellix::cli::command_table();
  using V = std::vector<std::string>;
  EXPECT_EQ(similar_subcommands("sacn", table), V{"scan"});
  // Only the case differs, which makes the distance 0, yet the name is still suggested. What
  // silences a suggestion is the exact spelling, as for "scan" below, not a distance of zero.
  EXPECT_EQ(similar_subcommands("Status", table), V{"status"});
  EXPECT_EQ(similar_subcommands("confg", table), V{"config"});
  EXPECT_EQ(similar_subcommands("rernder", table), V{"rerender"});
  EXPECT_EQ(similar_subcommands("completion", table), V{"completions"});
  EXPECT_EQ(similar_subcommands("scan", table), V{});       // exact: nothing to suggest
  EXPECT_EQ(similar_subcommands("xyzzy", table), V{});      // three or more edits away
  // The length alone puts this word far more than two edits from any subcommand, and a huge
  // argument must still get its plain answer.
  EXPECT_EQ(similar_subcommands(std::string(100000, 's'), table), V{});
  // Names are joined by commas with "or" before the last one; an empty list gives an empty string
  // rather than a question without names.
  EXPECT_EQ(vellix::cli::did_you_mean({"a", "b", "c"}), "Did you mean `a`, `b` or `c`?");
  EXPECT_EQ(vellix::cli::did_you_mean({}), "");
}

TEST(CommandLine, MistypedSubcommandGetsASuggestion) {
  struct Case {
    std::vector<std::string> args;
    std::string hint;  // empty: no suggestion expected
  };
  // The word is looked up the same way with further arguments or options after it, and also as the
  // argument of `help`.
  const Case cases[] = {
      {{"sacn"}, "Did you mean `scan`?\n"},
      {{"sacn", "LM358"}, "Did you mean `scan`?\n"},
      {{"instal", "--completions-only"}, "Did you mean `install`?\n"},
      {{"help", "statsu"}, "Did you mean `status`?\n"},
      {{"xyzzy"}, ""},
      {{"once", "A", "B"}, ""},  // an extra argument is not a mistyped subcommand
  };
  for (const auto& c : cases) {
    const auto r = run_vellix(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    // Checks both directions: rows with a hint must print a suggestion, rows without one must not.
    EXPECT_EQ(contains(r.err, "Did you mean"), !c.hint.empty()) << r.err;
    if (!c.hint.empty()) {
      // The suggestion comes just before the parser's pointer to --help.
      EXPECT_TRUE(contains(r.err, c.hint + "Run with --help for more information.\n")) << r.err;
    }
  }
  // Pins the whole text once, so the order of the three lines and the absence of anything else are
  // covered too.
  EXPECT_EQ(run_vellix({"sacn"}).err,
            "The following argument was not expected: sacn\n"
            "Did you mean `scan`?\n"
            "Run with --help for more information.\n");
}

TEST(CommandLine, HelpDescribesArgumentsEnvironmentAndExitStatus) {
  const auto root = run_vellix({"--help"});
  ASSERT_EQ(root.exit_code, 0);
  // The last entry also fixes the layout: the status number is indented by two spaces and its
  // description starts in a set column.
  for (const std::string word :
       {"ENVIRONMENT:", "EXIT STATUS:", "TESSLING_LIBRARY", "TARNMESH_SERVICE_API",
        "VELLIX_SKILL_URL", "XDG_DATA_HOME", "\n  3                           A render ran"}) {
    EXPECT_TRUE(contains(root.out, word)) << word << "\n" << root.out;
  }
  // The sections belong to the program, not to each subcommand.
  EXPECT_FALSE(contains(run_vellix({"once", "--help"}).out, "ENVIRONMENT:"));

  struct Case {
    std::vector<std::string> args;
    std::string must_contain;
  };
  const Case cases[] = {
      {{"once", "--help"}, "The chip's MPN: the name of its directory in the library"},
      {{"status", "--help"}, "The chip's MPN"},
      {{"touch-pending", "--help"}, "The chip's MPN"},
      {{"rerender", "--help"}, "One of: all, sym, fp, 3d"},
      {{"completions", "--help"}, "The shell to print completions for: bash, zsh or fish"},
      {{"install", "--help"}, "--completions-only"},
  };
  for (const auto& c : cases) {
    const auto r = run_vellix(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[0];
    EXPECT_TRUE(contains(r.out, c.must_contain)) << c.args[0] << "\n" << r.out;
  }
}

TEST(ChipCase, HintNamesTheChipThatDiffersOnlyInCase) {
  TempDir lib;
  fs::create_directories(lib / "LM358");
  // Two directories whose names differ only in case need a case-sensitive file system; elsewhere
  // this call would find the first one again.
  fs::create_directories(lib / "Lm358");
  fs::create_directories(lib / "NE555");
  vellix::testing::write_file(lib / "lm3580", "");
  vellix::testing::write_file(lib / "ne556", "a file, not a chip");

  using vellix::cli::chips_differing_by_case;
  using V = std::vector<std::string>;
  // The order is part of the result: 'M' sorts before 'm', so "LM358" comes first, whatever order
  // the directory is read in.
  EXPECT_EQ(chips_differing_by_case(lib.path(), "lm358"), (V{"LM358", "Lm358"}));
  // The limit cuts the list after sorting, so the first name is the one kept.
  EXPECT_EQ(chips_differing_by_case(lib.path(), "lm358", 1), V{"LM358"});
  // "Lm358" still differs only in case, but a chip that exists as typed needs no hint.
  EXPECT_EQ(chips_differing_by_case(lib.path(), "LM358"), V{});  // it exists as typed
  EXPECT_EQ(chips_differing_by_case(lib.path(), "ne556"), V{});  // only a file
  // A name that contains a path is not looked up, so nothing is suggested for it even though its
  // last part would match.
  EXPECT_EQ(chips_differing_by_case(lib.path(), "../lm358"), V{});
  // A library that cannot be read gives an empty list, not an exception.
  EXPECT_EQ(chips_differing_by_case(lib / "missing", "lm358"), V{});

  RunOptions opts;
  opts.env["TESSLING_LIBRARY"] = lib.path().string();
  const std::string hint =
      "Hint: Did you mean `NE555`? MPNs are matched case-sensitively.\n";
  for (const char* cmd : {"status", "touch-pending", "rerender"}) {
    const auto r = run_vellix({cmd, "ne555"}, opts);
    EXPECT_EQ(r.exit_code, 1) << cmd;
    // Compared whole: the hint follows the error directly and nothing comes after it.
    EXPECT_EQ(r.err, "ERROR: chip not in library: " + (lib / "ne555").string() + "\n" + hint)
        << cmd;
  }
  const auto once = run_vellix({"once", "ne555"}, opts);
  EXPECT_EQ(once.exit_code, 1);
  // `once` has a general hint of its own, and the one about case comes right after that.
  EXPECT_TRUE(contains(once.err, "Hint: Run `vellix status <MPN>` to inspect the chip dir.\n" + hint))
      << once.err;
  // Nothing near: the error alone, as before.
  const auto none = run_vellix({"status", "TL072"}, opts);
  EXPECT_EQ(none.err, "ERROR: chip not in library: " + (lib / "TL072").string() + "\n");
}

TEST(ManPage, EveryCommandArgumentAndSection) {
  std::ostringstream out;
  vellix::cli::write_man_page(vellix::cli::command_table(), out);
  const std::string page = out.str();
  for (const auto& cmd : vellix::cli::command_table()) {
    std::string name;
    // The page writes hyphens in names as `\-`, which roff sets as a plain minus that can be
    // copied into a shell. The heading for touch-pending is therefore looked up as
    // `touch\-pending`.
    for (const char c : cmd.name) name += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(contains(page, "\n.SS " + name + "\n")) << cmd.name;
    for (const auto& arg : cmd.args) {
      // An argument without a value name turns into a search for the empty string, which always
      // succeeds, so only named values are required here.
      EXPECT_TRUE(contains(page, std::string(arg.value_name.empty() ? "" : arg.value_name)))
          << arg.id;
    }
  }
  for (const std::string section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT", "EXIT STATUS",
        "FILES"}) {
    // A roff request counts only at the start of a line, hence the leading line break. It also
    // means that even NAME has to follow some earlier line.
    EXPECT_TRUE(contains(page, "\n.SH " + section + "\n")) << section;
  }
  for (const auto& e : vellix::cli::environment_table()) {
    EXPECT_TRUE(contains(page, "\n.B " + std::string(e.name) + "\n")) << e.name;
  }
  EXPECT_TRUE(contains(page, "\\fB\\-\\-kind\\fR \\fIKIND\\fR\n")) << page;
  EXPECT_TRUE(contains(page, ".B \\-\\-completions\\-only\n")) << page;
}

TEST(ManPage, TextThatLooksLikeRoffStaysText) {
  using namespace vellix::cli;
  // In roff a line that starts with a dot or a quote is a request, and a backslash starts an
  // escape. This made-up command has all three in its texts, so unescaped output would lose or
  // change words.
  const std::vector<SubcommandSpec> tree = {
      {"odd", ".starts with a dot, has a \\ backslash and `code`",
       {ArgSpec{"x", ArgForm::positional, "", "X", true, std::nullopt, {}, {},
                "'quote first"}}}};
  std::ostringstream out;
  write_man_page(tree, out);
  const std::string page = out.str();
  // `\&` prints nothing but keeps the dot from being first on its line, `\e` prints a backslash,
  // and the backquoted word becomes bold.
  EXPECT_TRUE(contains(page, "\n\\&.starts with a dot, has a \\e backslash and \\fBcode\\fR\n"))
      << page;
  // The argument's text has no full stop in the table; the writer adds it.
  EXPECT_TRUE(contains(page, "\n\\&'quote first.\n")) << page;

  // groff reads the real page without a single warning.
  if (!fs::exists("/usr/bin/groff")) GTEST_SKIP() << "groff is not installed";
  TempDir dir;
  std::ostringstream real;
  write_man_page(command_table(), real);
  vellix::testing::write_file(dir / "vellix.1", real.str());
  // -ww turns on all warnings and -z suppresses the formatted page, so whatever appears on
  // standard error is a complaint about the input.
  const auto r = run_program("/usr/bin/groff", {"-man", "-Tutf8", "-ww", "-z", (dir / "vellix.1").string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace

// A library root that is not there: every command that lists the library
// says so on standard error and names TESSLING_LIBRARY, while its standard
// output and status stay those callers already rely on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vellix::testing::RunOptions;
using vellix::testing::run_vellix;
using vellix::testing::TempDir;

namespace {

struct RootCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;  // {root} stands for the root
  int status;
  std::string error;  // the line after the warning, if any; {root} as above
};

std::string with_root(std::string text, const std::string& root) {
  for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}")) {
    text.replace(at, 6, root);
  }
  return text;
}

class MissingRoot : public ::testing::TestWithParam<RootCase> {
 protected:
  // `as_before`: the output and status are the table's (those of a root
  // where nothing exists); otherwise only the warning is looked at.
  void expect(const fs::path& root, const std::string& problem, bool as_before) {
    const RootCase& c = GetParam();
    RunOptions o;
    o.env["TESSLING_LIBRARY"] = root.string();
    const auto r = run_vellix(c.args, o);
    if (as_before) {
      EXPECT_EQ(r.exit_code, c.status) << r.err;
      EXPECT_EQ(r.out, with_root(c.out, root.string()));
    }
    const std::string warning =
        "WARN: library root " + root.string() + " " + problem + " (from TESSLING_LIBRARY)\n";
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    // Said once, however the command lists.
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r.err;
    if (as_before && !c.error.empty()) {
      EXPECT_NE(r.err.find(with_root(c.error, root.string())), std::string::npos) << r.err;
    }
  }
  TempDir tmp_;
};

TEST_P(MissingRoot, IsToldAndChangesNothingElse) {
  expect(tmp_ / "typo", "does not exist", true);
}

TEST_P(MissingRoot, AFileIsNoLibrary) {
  // A file where the root should be fails the listing, as it always did.
  vellix::testing::write_file(tmp_ / "file", "x");
  expect(tmp_ / "file", "is not a directory", false);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MissingRoot,
    ::testing::Values(
        RootCase{"scan", {"scan"}, "OK: no chips with .thumb-pending markers — nothing to do\n", 0, ""},
        RootCase{"scan_changed", {"scan", "--changed"}, "OK: every chip is fresh — nothing to do\n",
                 0, ""},
        RootCase{"scan_dry_run", {"scan", "--changed", "--dry-run"},
                 "OK: nothing would be rendered\n", 0, ""},
        RootCase{"scan_json", {"scan", "--json"},
                 "{\"chips\":0,\"failed\":0,\"schema\":1,\"type\":\"summary\"}\n", 0, ""},
        RootCase{"status_all", {"status", "--all"}, "", 0, ""},
        RootCase{"status_all_json", {"status", "--all", "--json"},
                 "{\"chips\":[],\"library\":\"{root}\",\"schema\":1}\n", 0, ""},
        // These two fail as before, and now say why.
        RootCase{"catalogue", {"catalogue"}, "", 1,
                 "ERROR: catalogue failed: listing {root}: "},
        RootCase{"check", {"check"}, "", 1, "ERROR: check failed: cannot list {root}: "},
        // A chip looked up in a missing library: the root is the fault.
        RootCase{"status_chip", {"status", "LM358"}, "", 1,
                 "ERROR: chip not in library: {root}/LM358\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty TESSLING_LIBRARY is the working directory for listing too.
TEST(EmptyRoot, ListsTheWorkingDirectory) {
  TempDir tmp;
  fs::create_directories(tmp / "LM358");
  RunOptions o;
  o.env["TESSLING_LIBRARY"] = "";
  o.cwd = tmp.path().string();
  const auto r = run_vellix({"status", "--all"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(0, 6), "LM358 ") << r.out;
}

}  // namespace

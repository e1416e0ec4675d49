// status, config, touch-pending and health through the built binary: the
// exact lines, streams and statuses a user sees.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tools/build_config.hpp"

namespace fs = std::filesystem;
using vellix::testing::RunOptions;
using vellix::testing::run_vellix;
using vellix::testing::TempDir;
using vellix::testing::write_file;

namespace {

// Gives each test its own temporary tree, with the library at tmp_/lib handed to the program
// through TESSLING_LIBRARY. The fixture does not create that directory itself: a test calls chip()
// or makes it by hand, and until then the root is missing.
class Library : public ::testing::Test {
 protected:
  // Creates the chip's directory, and the library root on the way, and returns its path. Calling
  // it again for the same chip is harmless, since create_directories accepts what exists.
  fs::path chip(const std::string& mpn) {
    fs::create_directories(tmp_ / "lib" / mpn);
    return tmp_ / "lib" / mpn;
  }
  // Returns a fresh copy each time, so a test can add PATH or other settings without touching
  // another run's.
  RunOptions options() const {
    RunOptions o;
    o.env["TESSLING_LIBRARY"] = (tmp_ / "lib").string();
    return o;
  }
  TempDir tmp_;
};

// One library state and the text `status` must print for it; the three strings are compared as
// they stand, marks and double spaces included.
struct StatusCase {
  const char* name;
  std::vector<std::string> files;  // relative to the chip directory; a trailing "/" makes a directory
  std::string sources;
  std::string thumbs;
  std::string pending;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in next to Library's.
class Status : public Library, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, PrintsFiveLines) {
  const fs::path dir = chip("LM358");
  for (const std::string& f : GetParam().files) {
    // Reads the last character, so a file name in the table must not be empty.
    if (f.back() == '/') {
      fs::create_directories(dir / f);
    } else {
      write_file(dir / f, "x");
    }
  }
  const auto r = run_vellix({"status", "LM358"}, options());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Compares the whole output, so an added line, changed padding or a colour code fails here.
  EXPECT_EQ(r.out, "LM358\n"
                   "  dir        " + dir.string() + "\n" +
                   "  sources    " + GetParam().sources + "\n" +
                   "  thumbs     " + GetParam().thumbs + "\n" +
                   "  pending    " + GetParam().pending + "\n");
}

// The generator at the end turns `name` into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Status,
    ::testing::Values(
        StatusCase{"empty", {}, "sym=·  mod=·  step=·", "sym=·  fp=·  3d=·", "no"},
        StatusCase{"symbol_only",
                   {"LM358.kicad_sym", "LM358-symbol.svg"},
                   "sym=✓  mod=·  step=·", "sym=✓  fp=·  3d=·", "no"},
        StatusCase{"everything",
                   {"LM358.kicad_sym", "LM358.kicad_mod", "LM358.stp", "LM358-symbol.svg",
                    "LM358-footprint.svg", "LM358-3d-iso.png", ".thumb-pending"},
                   "sym=✓  mod=✓  step=✓", "sym=✓  fp=✓  3d=✓", "yes (.thumb-pending)"},
        // Only the medium as-is image counts for 3d; a directory is not a thumbnail.
        StatusCase{"wrong_kinds_of_files",
                   {"LM358-symbol.svg/", "LM358-3d-iso-sm.png", "LM358-3d-iso-zdown.png"},
                   "sym=·  mod=·  step=·", "sym=·  fp=·  3d=·", "no"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Library, StatusColoursOnlyOnATerminal) {
  chip("LM358");
  RunOptions o = options();
  o.stdout_is_tty = true;
  const auto r = run_vellix({"status", "LM358"}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "\x1b[36mLM358\x1b[0m");
  // The colour is closed before the padding, so the value starts in the same column as in the
  // uncoloured output.
  EXPECT_NE(r.out.find("  \x1b[2mpending\x1b[0m    no\n"), std::string::npos) << r.out;
}

TEST_F(Library, StatusOfAnUnknownChip) {
  // The root has to exist: with a missing one the program also warns about the root, and the exact
  // comparison of standard error would fail.
  fs::create_directories(tmp_ / "lib");
  const auto r = run_vellix({"status", "NOPE"}, options());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: chip not in library: " + (tmp_ / "lib/NOPE").string() + "\n");
}

TEST_F(Library, TouchPendingEmptiesTheMarker) {
  const fs::path dir = chip("LM358");
  // The first pass has no marker and tests creation; the second starts from a marker with text in
  // it and tests that it is emptied.
  for (const bool existing : {false, true}) {
    if (existing) write_file(dir / ".thumb-pending", "old text");
    const auto r = run_vellix({"touch-pending", "LM358"}, options());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "OK: marked LM358 as pending — next `scan` will re-render\n");
    EXPECT_EQ(vellix::testing::read_file(dir / ".thumb-pending"), "");
  }
}

TEST_F(Library, TouchPendingFailures) {
  fs::create_directories(tmp_ / "lib");
  const auto unknown = run_vellix({"touch-pending", "NOPE"}, options());
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "ERROR: chip not in library: " + (tmp_ / "lib/NOPE").string() + "\n");
  // A mistyped chip name must not leave a new directory behind in the library.
  EXPECT_FALSE(fs::exists(tmp_ / "lib/NOPE"));

  const fs::path dir = chip("LM358");
  // A directory in the marker's place makes the open fail with "Is a directory". Unlike removed
  // write permission, this also fails when the tests run as root.
  fs::create_directories(dir / ".thumb-pending");
  const auto blocked = run_vellix({"touch-pending", "LM358"}, options());
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_EQ(blocked.err,
            "ERROR: touch " + (dir / ".thumb-pending").string() + ": Is a directory\n");
}

TEST_F(Library, ConfigShowsWhereThingsAre) {
  if (!fs::exists("/usr/bin/which")) GTEST_SKIP() << "no system which";
  fs::create_directories(tmp_ / "bin");
  vellix::testing::write_script(tmp_ / "bin/kicad-cli", "exit 0\n");
  RunOptions o = options();
  // The temporary directory comes first so that its kicad-cli wins over an installed one, and
  // /usr/bin supplies `which`. The two "(not on PATH)" lines below require that the system
  // directories hold neither tarnmesh nor service-quorral.
  o.env["PATH"] = (tmp_ / "bin").string() + ":/usr/bin:/bin";
  const std::string config_lines = "library root:     " + (tmp_ / "lib").string() + "\n" +
                                 "kicad-cli:        " + (tmp_ / "bin/kicad-cli").string() + "\n" +
                                 "tarnmesh:         (not on PATH)\n" +
                                 "service-tarnmesh: " + vellix::tools::build::default_service_url +
                                 "\n" + "service-quorral:  (not on PATH)\n";
  const auto plain = run_vellix({"config"}, o);
  EXPECT_EQ(plain.exit_code, 0);
  // Equality also shows that no "renders use" line is printed while there is no override.
  EXPECT_EQ(plain.out, config_lines);
  // The service-tarnmesh line stays the built-in address; the one renders use follows.
  o.env["TARNMESH_SERVICE_API"] = "http://127.0.0.1:9/override/";
  const auto r = run_vellix({"config"}, o);
  EXPECT_EQ(r.exit_code, 0);
  // The five lines stay as they were and one is added, showing the override without its trailing
  // "/".
  EXPECT_EQ(r.out, config_lines + "renders use:      http://127.0.0.1:9/override (TARNMESH_SERVICE_API)\n");
}

TEST_F(Library, ConfigWithoutWhich) {
  fs::create_directories(tmp_ / "bin");
  vellix::testing::write_script(tmp_ / "bin/kicad-cli", "exit 0\n");
  RunOptions o = options();
  // kicad-cli is in this directory, yet is expected as "(not on PATH)": the lookup depends on a
  // `which` program, and this PATH has none. The command must still exit with 0.
  o.env["PATH"] = (tmp_ / "bin").string();
  const auto r = run_vellix({"config"}, o);
  EXPECT_EQ(r.exit_code, 0);
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(r.out.find("\nkicad-cli:        (not on PATH)\ntarnmesh:         (not on PATH)\n"),
            std::string::npos)
      << r.out;
}

// The goal: health's status agrees with what a render would meet. The
// built-in address is down here; renders go to a live override.
TEST_F(Library, HealthFollowsTheServiceRendersUse) {
  fs::create_directories(tmp_ / "bin");
  // With all the tools and the library present, the service is the one thing left that can decide
  // the exit status.
  for (const char* tool : {"kicad-cli", "tarnmesh", "service-quorral"}) {
    vellix::testing::write_script(tmp_ / "bin" / tool, "exit 0\n");
  }
  fs::create_directories(tmp_ / "lib");
  vellix::testing::LocalServer server;
  // A handler that leaves the response alone is answered with status 200 by httplib.
  server.routes().Get("/health", [](const httplib::Request&, httplib::Response&) {});
  server.start();
  RunOptions o = options();
  o.env["PATH"] = (tmp_ / "bin").string();
  o.env["TARNMESH_SERVICE_API"] = server.url();
  const auto r = run_vellix({"health"}, o);
  // Success is expected although the output says UNREACHABLE, because that line is about the
  // built-in address and the override answers.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "kicad-cli         ok\n"
                   "tarnmesh          ok\n"
                   "service-tarnmesh  UNREACHABLE\n"
                   "library           " + (tmp_ / "lib").string() + " (exists)\n" +
                   "service-quorral   ok\n" +
                   "renders use       " + server.url() + " (TARNMESH_SERVICE_API, reachable)\n");
  // Pointed at nothing, the render would fail, and so does health.
  o.env["TARNMESH_SERVICE_API"] = vellix::testing::closed_port_url();
  // An unhealthy report exits with 2, whereas the failing status and touch-pending runs above exit
  // with 1.
  EXPECT_EQ(run_vellix({"health"}, o).exit_code, 2);
}

}  // namespace

// which_tool and the health probes, against stand-in tools on PATH and a
// local HTTP server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

#include "cli/console.hpp"
#include "cli/inspect.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "tools/service.hpp"

namespace fs = std::filesystem;
using vellix::testing::EnvGuard;
using vellix::testing::LocalServer;
using vellix::testing::TempDir;
using vellix::testing::write_script;

namespace {

struct WhichCase {
  const char* name;
  const char* which_body;  // the stand-in `which`; nullptr: no `which` at all
  const char* expected;
};

class WhichTool : public ::testing::TestWithParam<WhichCase> {};

TEST_P(WhichTool, ReportsWhatWhichPrinted) {
  TempDir bin;
  // Without a body no script is written, and as PATH is set to this directory alone, the system's
  // `which` cannot step in.
  if (GetParam().which_body != nullptr) write_script(bin / "which", GetParam().which_body);
  EnvGuard path("PATH", bin.path().string());
  EXPECT_EQ(vellix::cli::which_tool("kicad-cli"), GetParam().expected);
}

// The octal escapes are expanded by the shell's printf, not by C++. \302\240, \342\200\203 and
// \343\200\200 are the UTF-8 forms of a no-break, an em and an ideographic space, so trimming must
// know Unicode space and work at the ends only. The stray byte \377 comes back as U+FFFD, written
// EF BF BD. In found_but_failing a path is printed, but exit status 2 outweighs it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhichTool,
    ::testing::Values(
        WhichCase{"one_line", "printf '/opt/kicad/bin/%s\\n' \"$1\"\n", "/opt/kicad/bin/kicad-cli"},
        // No-break space and em space around, two lines kept as printed.
        WhichCase{"unicode_space_and_lines", "printf '\\302\\240 /a/x\\n/b/x\\342\\200\\203\\n\\n'\n",
                  "/a/x\n/b/x"},
        WhichCase{"invalid_utf8", "printf '/a/\\377x\\n'\n", "/a/\xEF\xBF\xBDx"},
        WhichCase{"only_space", "printf ' \\n\\343\\200\\200\\t'\n", "(not on PATH)"},
        WhichCase{"not_found", "exit 1\n", "(not on PATH)"},
        WhichCase{"found_but_failing", "echo /x/kicad-cli; exit 2\n", "(not on PATH)"},
        WhichCase{"no_which", nullptr, "(not on PATH)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WhichTool, FindsAProgramThroughTheSystemWhich) {
  if (!fs::exists("/usr/bin/which")) GTEST_SKIP() << "no system which";
  TempDir bin;
  write_script(bin / "tarnmesh", "exit 0\n");
  EnvGuard path("PATH", bin.path().string() + ":/usr/bin:/bin");
  EXPECT_EQ(vellix::cli::which_tool("tarnmesh"), (bin / "tarnmesh").string());
}

// ------------------------------------------------------------------ health

TEST(ProbeService, JudgesTheFinalStatusOfHealth) {
  // Declared ahead of the server because locals are destroyed in reverse order: the streaming
  // handlers read this flag until the server has stopped.
  std::atomic<bool> released{false};
  LocalServer server;
  server.routes().Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fine", "text/plain");
  });
  server.routes().Get("/moved/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/health");
  });
  server.routes().Get("/gone/health", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
  });
  // The large body makes sure that having plenty to read does not turn a 503 into a success.
  server.routes().Get("/broken/health", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(std::string(100000, 'x'), "text/plain");
  });
  server.routes().Get("/streaming/health", [&](const httplib::Request&, httplib::Response& res) {
    vellix::testing::stall_after_first_chunk(res, 200, released);
  });
  server.routes().Get("/failing-stream/health",
                      [&](const httplib::Request&, httplib::Response& res) {
                        vellix::testing::stall_after_first_chunk(res, 500, released);
                      });
  server.start();
  const std::string base = server.url();
  EXPECT_TRUE(vellix::cli::probe_service(base + "/health"));
  // The redirect leads to /health, so the probe has to follow it and judge the 200 there, not the
  // redirect status itself.
  EXPECT_TRUE(vellix::cli::probe_service(base + "/moved/health"));
  EXPECT_FALSE(vellix::cli::probe_service(base + "/gone/health"));
  EXPECT_FALSE(vellix::cli::probe_service(base + "/broken/health"));
  // No route is set for the bare address, so the server answers 404; being able to connect is not
  // enough.
  EXPECT_FALSE(vellix::cli::probe_service(base));
  EXPECT_FALSE(vellix::cli::probe_service(vellix::testing::closed_port_url() + "/health"));
  // The status decides even when the body never ends within the time limit.
  const std::chrono::milliseconds short_limit{1000};
  // The handler holds its body open for up to ten seconds against a limit of one, so a probe that
  // waited for the whole body would run out of time. The 200 was already received, and that
  // decides.
  EXPECT_TRUE(vellix::cli::probe_service(base + "/streaming/health", short_limit));
  EXPECT_FALSE(vellix::cli::probe_service(base + "/failing-stream/health", short_limit));
  // Lets handlers that are still waiting finish at once; otherwise the server's destructor, which
  // joins its thread, could be held up until their ten seconds run out.
  released = true;
}

enum class Tool { ok, versioned, failing, missing };
// What the default address does: up answers 200, not_found answers 404, and unreachable is a port
// on which nothing listens.
enum class Service { up, not_found, unreachable };
// TARNMESH_SERVICE_API: unset, or pointing at a live or a dead service.
enum class Override { unset, live, dead };

// One combination of tools, service, override and library, with the report expected for it.
// `verdicts` must have five entries, since the test reads indices 0 to 4 without checking; `more`
// may be empty.
struct HealthCase {
  const char* name;
  Tool kicad;
  Tool tarnmesh;
  Tool quorral;
  Service service;  // the build's default address
  Override override_url;
  bool library;
  std::vector<std::string> verdicts;  // kicad-cli, tarnmesh, service, library, service-quorral
  std::vector<std::string> more;      // the lines after those five, {url} for the override
  bool healthy;                       // what a render would meet
};

class Health : public ::testing::TestWithParam<HealthCase> {};

// Whatever the case, the four lines scripts read are the ones they always
// were; the status follows the address renders use, not the default one.
TEST_P(Health, ProbesWhatRendersUse) {
  const HealthCase& c = GetParam();
  TempDir tmp;
  fs::create_directories(tmp / "bin");
  const auto stand_in = [&](const std::string& name, Tool t) {
    if (t == Tool::missing) return;
    const char* ending = t == Tool::ok          ? "exit 0\n"
                         : t == Tool::versioned ? "echo 9.0.8; exit 0\n"
                                                : "echo 9.0.8; exit 3\n";
    write_script(tmp / "bin" / name, "printf '%s\\n' \"$@\" > \"$0.args\"\n" + std::string(ending));
  };
  stand_in("kicad-cli", c.kicad);
  stand_in("tarnmesh", c.tarnmesh);
  stand_in("service-quorral", c.quorral);
  if (c.library) fs::create_directories(tmp / "library");

  LocalServer server;
  // Left untouched, the response goes out as 200, which covers the `up` case. For `unreachable`
  // this route still exists, but the probed address below points elsewhere.
  server.routes().Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (c.service == Service::not_found) res.status = 404;
  });
  // A separate path on the same server lets the override be live while the default address answers
  // 404 or is replaced by a closed port.
  server.routes().Get("/renders/health", [](const httplib::Request&, httplib::Response&) {});
  server.start();
  const std::string url =
      (c.service == Service::unreachable ? vellix::testing::closed_port_url() : server.url()) +
      "/health";
  // With no override this still gets a value, the closed-port one, which is not put into the
  // environment and is not compared.
  const std::string override_url = c.override_url == Override::live
                                       ? server.url() + "/renders"
                                       : vellix::testing::closed_port_url() + "/gone";

  EnvGuard path("PATH", (tmp / "bin").string());
  // Set even when the directory was not created, which is how library_missing gets a root that is
  // named but absent.
  EnvGuard library("TESSLING_LIBRARY", (tmp / "library").string());
  // A trailing "/" is dropped, as the renders drop it.
  EnvGuard service("TARNMESH_SERVICE_API", c.override_url == Override::unset
                                               ? std::nullopt
                                               : std::optional<std::string>(override_url + "/"));
  // The default address is passed in, so a case can decide its state without depending on the one
  // fixed in the build.
  const auto report = vellix::cli::probe_health(url);
  std::vector<std::string> lines;
  // Colour codes are removed because the table holds plain text.
  for (const auto& l : vellix::cli::health_lines(report)) lines.push_back(vellix::cli::strip_ansi(l));

  const std::string root = (tmp / "library").string();
  std::vector<std::string> expected = {
      "kicad-cli         " + c.verdicts[0],
      "tarnmesh          " + c.verdicts[1],
      "service-tarnmesh  " + c.verdicts[2],
      "library           " + root + " (" + c.verdicts[3] + ")",
      "service-quorral   " + c.verdicts[4],
  };
  // Taken by value, since the placeholder is replaced in the line and the table entry must stay as
  // it is.
  for (std::string line : c.more) {
    if (const auto at = line.find("{url}"); at != std::string::npos) {
      line.replace(at, 5, override_url);
    }
    expected.push_back(line);
  }
  // Comparing whole lists also catches lines that should not be there, such as a versions line
  // when no tool gave a version, or a "renders use" line without an override.
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(vellix::cli::all_healthy(report), c.healthy);
  EXPECT_EQ(report.renders.overridden, c.override_url != Override::unset);
  // With no override this is the build's own base address, not the `url` given to probe_health;
  // with one, it is the override without its trailing "/".
  EXPECT_EQ(report.renders.url,
            c.override_url == Override::unset ? vellix::tools::service_base_url() : override_url);
  // Proves that a tool that is present was really started, and how: kicad-cli takes the subcommand
  // `version`, the other two the option `--version`.
  if (c.kicad != Tool::missing) {
    EXPECT_EQ(vellix::testing::read_file(tmp / "bin/kicad-cli.args"), "version\n");
  }
  if (c.tarnmesh != Tool::missing) {
    EXPECT_EQ(vellix::testing::read_file(tmp / "bin/tarnmesh.args"), "--version\n");
  }
  if (c.quorral != Tool::missing) {
    EXPECT_EQ(vellix::testing::read_file(tmp / "bin/service-quorral.args"), "--version\n");
  }
}

constexpr Tool ok = Tool::ok;
// In the order of HealthCase::verdicts. It describes the five fixed lines, not overall health:
// override_dead_default_up uses it and is still unhealthy.
const std::vector<std::string> all_ok = {"ok", "ok", "reachable", "exists", "ok"};

// Most unhealthy cases break a single thing, so a failure points to one check. A 404 and a closed
// port both read UNREACHABLE. The override pair separates display from verdict: with the default
// down and the override live the third line says UNREACHABLE but the report is healthy, and with
// the two swapped all five lines are good but it is not. A live override does not excuse a missing
// tool, as override_live_tool_missing shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Health,
    ::testing::Values(
        HealthCase{"default_only", ok, ok, ok, Service::up, Override::unset, true, all_ok, {}, true},
        HealthCase{"versions_shown", Tool::versioned, Tool::versioned, Tool::versioned,
                   Service::up, Override::unset, true, all_ok,
                   {"versions          kicad-cli 9.0.8, tarnmesh 9.0.8, service-quorral 9.0.8"},
                   true},
        // A tool that starts and then fails still counts as present, with no version.
        HealthCase{"tools_fail_their_version", Tool::failing, Tool::failing, Tool::failing,
                   Service::up, Override::unset, true, all_ok, {}, true},
        HealthCase{"kicad_missing", Tool::missing, ok, ok, Service::up, Override::unset, true,
                   {"MISSING", "ok", "reachable", "exists", "ok"}, {}, false},
        HealthCase{"tarnmesh_missing", ok, Tool::missing, ok, Service::up, Override::unset, true,
                   {"ok", "MISSING", "reachable", "exists", "ok"}, {}, false},
        // Every symbol render needs the plotter.
        HealthCase{"quorral_missing", ok, ok, Tool::missing, Service::up, Override::unset, true,
                   {"ok", "ok", "reachable", "exists", "MISSING"}, {}, false},
        HealthCase{"service_404", ok, ok, ok, Service::not_found, Override::unset, true,
                   {"ok", "ok", "UNREACHABLE", "exists", "ok"}, {}, false},
        HealthCase{"service_down", ok, ok, ok, Service::unreachable, Override::unset, true,
                   {"ok", "ok", "UNREACHABLE", "exists", "ok"}, {}, false},
        // Renders go to the override: the default's state no longer decides.
        HealthCase{"override_live_default_down", ok, ok, ok, Service::unreachable, Override::live,
                   true, {"ok", "ok", "UNREACHABLE", "exists", "ok"},
                   {"renders use       {url} (TARNMESH_SERVICE_API, reachable)"}, true},
        HealthCase{"override_dead_default_up", ok, ok, ok, Service::up, Override::dead, true,
                   all_ok, {"renders use       {url} (TARNMESH_SERVICE_API, UNREACHABLE)"}, false},
        HealthCase{"override_live_tool_missing", ok, ok, Tool::missing, Service::unreachable,
                   Override::live, true, {"ok", "ok", "UNREACHABLE", "exists", "MISSING"},
                   {"renders use       {url} (TARNMESH_SERVICE_API, reachable)"}, false},
        HealthCase{"library_missing", ok, ok, ok, Service::up, Override::unset, false,
                   {"ok", "ok", "reachable", "MISSING", "ok"}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TouchMarker, CreatesEmptiesOrNamesTheFailure) {
  TempDir tmp;
  const fs::path fresh = tmp / "fresh";
  ASSERT_TRUE(vellix::cli::touch_marker(fresh).ok());
  EXPECT_EQ(vellix::testing::read_file(fresh), "");

  // The same path is used again, now with content, to show that an existing marker is truncated
  // and not merely left in place.
  vellix::testing::write_file(fresh, "stale text");
  ASSERT_TRUE(vellix::cli::touch_marker(fresh).ok());
  EXPECT_EQ(vellix::testing::read_file(fresh), "");

  fs::create_directories(tmp / "dir");
  const auto failed = vellix::cli::touch_marker(tmp / "dir");
  ASSERT_FALSE(failed.ok());
  // The message names the action, the path and the system's reason; the touch-pending command
  // prints this same text after "ERROR: ".
  EXPECT_EQ(failed.error().message(), "touch " + (tmp / "dir").string() + ": Is a directory");
}

}  // namespace

// install_into against a local wiki, and the install command's abort path
// through the binary.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
using vellix::testing::TempDir;
using vellix::testing::write_file;

namespace {

// Starts with a slash, so it can be appended directly to a base URL. The closed-port and
// raw-server tests below reuse it.
constexpr const char* skill_path = "/static/apps/vellix/SKILL.md";

// A local server stands in for the wiki and a temporary directory for the home. GoogleTest builds
// a new fixture object for each test, so neither the route nor the files carry over. A test calls
// serve() first and then passes url() to the installer.
class Wiki : public ::testing::Test {
 protected:
  // Serves `body` with `status` at the skill path.
  void serve(int status, std::string body) {
    // Status and body are captured by value: the handler runs on a later request, when the
    // parameters of serve() are gone.
    server_.routes().Get(skill_path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/markdown");
    });
    // The route is registered before the server starts, so no request can arrive ahead of it.
    server_.start();
  }
  std::string url() const { return server_.url() + skill_path; }
  // Lists directories as well as files, so even an empty directory left behind shows up. The
  // iteration order is unspecified; sort the result before comparing it with more than one entry.
  std::vector<std::string> home_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      out.push_back(fs::relative(e.path(), home_.path()).string());
    }
    return out;
  }

  LocalServer server_;
  TempDir home_;
};

TEST_F(Wiki, InstallsSkillCompletionsAndHook) {
  // The length comes back twice below, as skill_bytes and in the first progress line; change them
  // together.
  const std::string body(1234, 'k');
  serve(200, body);
  // The file has to exist beforehand, because the hook is appended to a .bashrc but never creates
  // one.
  write_file(home_ / ".bashrc", "export A=1\n");
  const fs::path completion_file = home_ / ".local/share/bash-completion/completions/vellix";
  // Each line with what was on disk when it came: a line reports a step
  // before the next step runs.
  std::vector<std::string> lines;
  // Runs inside install_into and inspects the disk at that moment. The skill line must carry no
  // suffix, the completions line one and the hook line both; a step that ran early would add a
  // suffix too soon.
  const auto record = [&](std::string_view line) {
    const bool hooked = read_file(home_ / ".bashrc").find("# vellix") != std::string::npos;
    lines.push_back(std::string(line) + (fs::exists(completion_file) ? " [completions]" : "") +
                    (hooked ? " [hook]" : ""));
  };
  auto report = vellix::cli::install_into(url(), home_.path(), record);
  ASSERT_TRUE(report.ok()) << report.error().describe_chain();
  EXPECT_EQ(report->skill_file, home_ / ".claude/skills/vellix/SKILL.md");
  EXPECT_EQ(report->skill_bytes, 1234u);
  EXPECT_EQ(read_file(report->skill_file), body);
  EXPECT_EQ(report->completion_dir, home_ / ".local/share/bash-completion/completions");
  EXPECT_EQ(read_file(completion_file),
            vellix::cli::completion_script(vellix::cli::CompletionShell::bash));
  EXPECT_TRUE(report->hook_appended);
  // The original text stays in front, and the hook brings its own leading newline, which makes the
  // blank line between them.
  EXPECT_EQ(read_file(home_ / ".bashrc"),
            "export A=1\n\n# vellix completions\neval \"$(vellix completions bash 2>/dev/null)\"\n");
  const std::string skill_file = (home_ / ".claude/skills/vellix/SKILL.md").string();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "skill installed at " + skill_file + " (1234 bytes from wiki)",
                       "bash completions at " + completion_file.string() + " [completions]",
                       ".bashrc: completion hook appended (open a new shell or "
                       "`source ~/.bashrc`) [completions] [hook]",
                   }));

  // Again: fresh skill, and the hook is not added twice.
  lines.clear();
  // The second run finds the marker left by the first, so the .bashrc must stay byte for byte the
  // same.
  auto again = vellix::cli::install_into(url(), home_.path(), record);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->hook_appended);
  EXPECT_EQ(read_file(home_ / ".bashrc"),
            "export A=1\n\n# vellix completions\neval \"$(vellix completions bash 2>/dev/null)\"\n");
  // The skill and completions lines come again; the hook line is missing because nothing was
  // appended.
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(Wiki, AbortsWithoutWritingAnything) {
  // The error answer carries a body on purpose: an installer that ignored the status would have
  // something to write.
  serve(404, "no such page");
  auto report = vellix::cli::install_into(url(), home_.path());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message(), "wiki returned HTTP 404 for " + url());
  // The listing includes directories, so this also fails if .claude is created before the answer
  // has been judged.
  EXPECT_EQ(home_entries(), std::vector<std::string>{});
}

TEST(FetchSkill, FailureMessages) {
  // The hanging handlers hold a reference to this flag. Locals are destroyed in reverse order, so
  // declaring it before the server keeps it alive until the server is gone.
  std::atomic<bool> released{false};
  LocalServer server;
  // One byte over the limit, while /limit below sends exactly the limit. Together they pin the
  // comparison: 10485760 bytes pass and 10485761 do not.
  server.routes().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(vellix::cli::max_skill_bytes + 1, 'b'), "text/plain");
  });
  server.routes().Get("/limit", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(vellix::cli::max_skill_bytes, 'b'), "text/plain");
  });
  // 0xE9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, and the newline
  // after it cannot continue one, so the body is invalid.
  server.routes().Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("caf\xE9\n", "text/plain");
  });
  server.routes().Get("/hanging-error", [&](const httplib::Request&, httplib::Response& res) {
    vellix::testing::stall_after_first_chunk(res, 404, released);
  });
  server.routes().Get("/hanging-skill", [&](const httplib::Request&, httplib::Response& res) {
    vellix::testing::stall_after_first_chunk(res, 200, released);
  });
  // As large as /big, so checking the size before the status would produce the wrong message.
  server.routes().Get("/error", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(std::string(vellix::cli::max_skill_bytes + 1, 'e'), "text/plain");
  });
  server.start();
  // Folds success and failure into one string, so both compare the same way and an unexpected
  // success prints its size.
  const auto message = [](const std::string& url,
                          std::chrono::milliseconds limit = vellix::cli::skill_timeout) {
    auto r = vellix::cli::fetch_skill(url, limit);
    return r.ok() ? std::string("ok, ") + std::to_string(r->size()) + " bytes"
                  : r.error().message();
  };
  const std::string base = server.url();
  // The limit is written out as a number (10 * 1024 * 1024), so changing max_skill_bytes fails
  // here instead of passing unnoticed.
  EXPECT_EQ(message(base + "/limit"), "ok, 10485760 bytes");
  EXPECT_EQ(message(base + "/big"), "read SKILL.md body from " + base +
                                        "/big: body is larger than 10485760 bytes");
  EXPECT_EQ(message(base + "/latin1"),
            "read SKILL.md body from " + base + "/latin1: stream did not contain valid UTF-8");
  // An error page is judged by its status, however large.
  EXPECT_EQ(message(base + "/error"), "wiki returned HTTP 500 for " + base + "/error");

  // An error page whose body never ends is still judged by its status; a
  // skill body cut off by the time limit is a failed read.
  const std::chrono::milliseconds short_limit{1000};
  EXPECT_EQ(message(base + "/hanging-error", short_limit),
            "wiki returned HTTP 404 for " + base + "/hanging-error");
  const std::string cut_off = message(base + "/hanging-skill", short_limit);
  // rfind with position 0 can match only at the start, which makes this a starts-with test. The
  // rest of the message is left open and printed on failure.
  EXPECT_EQ(cut_off.rfind("read SKILL.md body from " + base + "/hanging-skill: ", 0), 0u)
      << cut_off;
  // Set after both hanging requests have been judged, so the time limit is what ended them, and
  // before the server is destroyed at the end of the test.
  released = true;

  const std::string closed = vellix::testing::closed_port_url() + skill_path;
  const std::string unreachable = message(closed);
  EXPECT_EQ(unreachable.rfind("could not reach " + closed + ": ", 0), 0u) << unreachable;
  // Something must follow the colon: an empty reason would pass the prefix check above.
  EXPECT_GT(unreachable.size(), ("could not reach " + closed + ": ").size());
}

TEST(FetchSkill, AnswerThatBreaksOffBeforeItsBodyIsAFailedRead) {
  struct Case {
    const char* reply;
    const char* expected_prefix;  // after the URL
  };
  const Case cases[] = {
      // Headers complete, then the connection closes with the body promised.
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "read SKILL.md body from "},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 100\r\n\r\n", "wiki returned HTTP 502 for "},
  };
  // Each case needs its own server, since a raw server answers once. The status decides the
  // message again: 200 without its body is a failed read, while 502 is reported as a status
  // although its body is missing too.
  for (const auto& c : cases) {
    vellix::testing::RawOnceServer server(c.reply);
    const std::string url = server.base_url() + skill_path;
    auto r = vellix::cli::fetch_skill(url, vellix::cli::skill_timeout);
    ASSERT_FALSE(r.ok()) << c.reply;
    EXPECT_EQ(r.error().message().rfind(c.expected_prefix + url, 0), 0u) << r.error().message();
  }
}

// The name becomes part of the GoogleTest test name, so it must be unique and made of letters,
// digits and underscores.
struct BashrcCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no .bashrc
  bool appended;
};

class Bashrc : public ::testing::TestWithParam<BashrcCase> {};

TEST_P(Bashrc, HookIsAddedOnlyOnceAndNeverCreatesTheFile) {
  TempDir home;
  const fs::path rc = home / ".bashrc";
  // An absent file and an empty one are different cases: nullopt writes nothing, while an empty
  // string creates a file of zero bytes.
  if (GetParam().before) write_file(rc, *GetParam().before);
  EXPECT_EQ(vellix::cli::add_completion_hook(rc), GetParam().appended);
  if (!GetParam().before) {
    EXPECT_FALSE(fs::exists(rc));
    return;
  }
  // Existing bytes must survive unchanged, with hook_text after them when the hook was added. For
  // the empty case the file ends up equal to hook_text.
  const std::string expected =
      *GetParam().before + (GetParam().appended ? std::string(vellix::cli::hook_text) : "");
  EXPECT_EQ(read_file(rc), expected);
}

// The marker comment alone decides: with_marker has a different eval line below it and still
// counts as hooked.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bashrc,
    ::testing::Values(
        BashrcCase{"absent", std::nullopt, false},
        BashrcCase{"empty", std::string(), true},
        BashrcCase{"without_marker", std::string("alias ll='ls -l'\n"), true},
        BashrcCase{"with_marker", std::string("x\n# vellix completions\neval stuff\n"), false},
        // A stray Latin-1 byte must not make the marker invisible.
        BashrcCase{"non_utf8_with_marker", std::string("# caf\xE9\n# vellix completions\n"), false},
        BashrcCase{"non_utf8_without_marker", std::string("# caf\xE9\n"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wiki, BlockedDirectories) {
  serve(200, "skill");
  // A file where the completion directory goes: the skill still installs.
  fs::create_directories(home_ / ".local/share/bash-completion");
  // A regular file at this path makes it impossible to create the directory. Completions are
  // optional to the install, so the report is still ok.
  write_file(home_ / ".local/share/bash-completion/completions", "in the way");
  auto report = vellix::cli::install_into(url(), home_.path());
  ASSERT_TRUE(report.ok()) << report.error().describe_chain();
  EXPECT_EQ(read_file(report->skill_file), "skill");
  // The blocking file must be left as it was, neither replaced nor removed.
  EXPECT_EQ(read_file(home_ / ".local/share/bash-completion/completions"), "in the way");

  // A file where the skill directory goes: the install aborts.
  TempDir other;
  write_file(other / ".claude", "in the way");
  auto blocked = vellix::cli::install_into(url(), other.path());
  ASSERT_FALSE(blocked.ok());
  // The message names the whole directory that was wanted, although the obstacle is its ancestor
  // .claude.
  const std::string prefix = "mkdir " + (other / ".claude/skills/vellix").string() + ": ";
  EXPECT_EQ(blocked.error().message().rfind(prefix, 0), 0u) << blocked.error().message();
  // The completion step comes after the skill, so a failed skill must leave no .local behind.
  EXPECT_FALSE(fs::exists(other / ".local"));
}

TEST_F(Wiki, SkillFileThatCannotBeWritten) {
  serve(200, "skill");
  // A directory with the skill file's own name makes opening it for writing fail. Unlike removed
  // permissions, this also works when the tests run as root.
  fs::create_directories(home_ / ".claude/skills/vellix/SKILL.md");
  auto report = vellix::cli::install_into(url(), home_.path());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().message(),
            "write " + (home_ / ".claude/skills/vellix/SKILL.md").string() + ": Is a directory");
  EXPECT_FALSE(fs::exists(home_ / ".local"));
}

TEST_F(Wiki, BashCompletionLoadsTheInstalledFile) {
  if (!fs::exists("/usr/share/bash-completion/bash_completion") || !fs::exists("/bin/bash")) {
    GTEST_SKIP() << "bash-completion is not installed";
  }
  serve(200, "skill");
  ASSERT_TRUE(vellix::cli::install_into(url(), home_.path()).ok());
  vellix::testing::RunOptions opts;
  opts.env["HOME"] = home_.path().string();
  // nullopt removes the variable from the child's environment. A value inherited from the
  // developer's shell could send bash-completion to another directory than the one below HOME.
  opts.env["XDG_DATA_HOME"] = std::nullopt;
  opts.env["BASH_COMPLETION_USER_DIR"] = std::nullopt;
  // Without startup files the shell cannot get its completions from a hook in .bashrc, so the
  // answer has to come through the installed file. The prefix f leaves fish as the single match.
  const auto r = vellix::testing::run_program(
      "/bin/bash", {"--norc", "--noprofile",
                    std::string(VELLIX_SOURCE_DIR) + "/tests/completions/bash_complete.bash", "-",
                    "vellix completions f"},
      opts);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "fish\n");
}

struct HomeCase {
  const char* name;
  std::optional<std::string> value;
  std::string expected;
};

class HomeDirectory : public ::testing::TestWithParam<HomeCase> {};

TEST_P(HomeDirectory, FallsBackOnlyWhenUnsetOrNotUtf8) {
  EnvGuard home("HOME", GetParam().value);
  EXPECT_EQ(vellix::cli::home_directory(), fs::path(GetParam().expected));
}

// An empty HOME counts as set and gives an empty path. The fallback is for an unset variable or
// one that is not UTF-8; the byte 0xFF never occurs in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, HomeDirectory,
    ::testing::Values(HomeCase{"set", std::string("/home/ada"), "/home/ada"},
                      HomeCase{"empty", std::string(), ""},
                      HomeCase{"unset", std::nullopt, "/home/orvane"},
                      HomeCase{"not_utf8", std::string("/home/\xFF"), "/home/orvane"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlHost, TakesTheHostName) {
  using vellix::cli::url_host;
  EXPECT_EQ(url_host("https://wiki.orvane.example/static/apps/vellix/SKILL.md"),
            "wiki.orvane.example");
  EXPECT_EQ(url_host("http://127.0.0.1:8080/x"), "127.0.0.1");
  // The colon in user:pw comes before the @ and must not be taken for the port separator. The
  // query follows the port with no slash, so ? has to end the host part too.
  EXPECT_EQ(url_host("https://user:pw@host.example:8443?q"), "host.example");
  // The colons inside the brackets belong to the IPv6 address, and the brackets themselves are
  // dropped.
  EXPECT_EQ(url_host("http://[::1]:80/x"), "::1");
}

// The binary fetches from the built-in wiki address, which a test cannot
// serve; with HOME unset nothing may be written before the fetch fails.
TEST(InstallCommand, AbortsWithTheHintsWhenTheWikiIsUnreachable) {
  const std::string url = vellix::tools::build::skill_url;
  // The .example domain is reserved and does not resolve publicly, so the fetch is sure to fail
  // only when the built-in address uses it.
  if (url.find(".example") == std::string::npos) {
    GTEST_SKIP() << "the built-in wiki may be reachable from here";
  }
  TempDir cwd;
  vellix::testing::RunOptions opts;
  opts.env["HOME"] = std::nullopt;
  // With HOME unset, a path built from an empty home would be relative. Running in an empty
  // directory makes such a write visible to the last check.
  opts.cwd = cwd.path().string();
  const auto r = vellix::testing::run_vellix({"install"}, opts);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  const std::string first = "ERROR: install aborted — could not reach " + url + ": ";
  EXPECT_EQ(r.err.rfind(first, 0), 0u) << r.err;
  const std::string hints =
      "\nHint: SKILL.md is fetched from the wiki at install time (no embedded fallback).\n"
      "Hint: Check connectivity to " + vellix::cli::url_host(url) +
      " and retry `vellix install`.\n";
  // Guards the subtraction below: with a shorter stderr the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(r.err.size(), hints.size());
  EXPECT_EQ(r.err.substr(r.err.size() - hints.size()), hints);
  EXPECT_TRUE(fs::is_empty(cwd.path()));
}

}  // namespace

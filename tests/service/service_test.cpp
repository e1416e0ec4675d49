/*
 * Checks how a thumbnail render turns into HTTP requests, an output file and an error message.
 * Most tests start a loopback server with prepared answers, render against it through StepRun,
 * then compare the requests seen, the pauses recorded and the directory's contents. A 200 answer
 * to the submit carries the image itself; a 202 carries a job id, which leads to polls of
 * /jobs/<id> and a fetch of /jobs/<id>/result. The server has to be up before the render, since
 * its port is only known then. After a failed download the previous image must still be in place.
 */
#include "tools/service.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/http_server.hpp"
#include "service/service_run.hpp"
#include "support/temp_dir.hpp"
#include "tools/build_config.hpp"

namespace vellix::tools {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::RawOnceServer;
using testing::Reply;
using testing::ScriptedServer;
using testing::SeenRequest;
using testing::TempDir;
using std::chrono::milliseconds;

// The length is passed because a plain literal would end at the NUL: 13 bytes of text, the NUL,
// the high byte, CR LF and END make 20.
const std::string step_bytes("ISO-10303-21;\0\xff\r\nEND", 20);
// The up axis and the size repeat what ServiceRun::render fills in, so a change there has to be
// made here too. Tests that build their own ThumbnailRequest don't compare against this target.
const std::string submit_target = "/thumbnail?pose=iso&kind=step&upAxis=asIs&width=320&height=240";

Reply json_reply(int status, std::string body) { return Reply(status, std::move(body), "application/json"); }

// One render against `base`, of bytes with a NUL, a high byte and a CR LF.
struct StepRun : ServiceRun {
  // Runs after the base class has set its short default body, so it replaces that text.
  StepRun() { body = step_bytes; }
};

TEST(ServiceBaseUrl, ComesFromTheEnvironmentWithoutTrailingSlashes) {
  // Trimmed here just as the environment value is expected to be, so the test holds whether or not
  // the configured default ends in slashes.
  std::string fallback = build::default_service_url;
  while (!fallback.empty() && fallback.back() == '/') fallback.pop_back();
  // rfind with position 0 can only match at the very start, which makes it a prefix test; other
  // tests below use it the same way.
  ASSERT_EQ(fallback.rfind("https://", 0), 0u);
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  // Unset and set-but-empty differ: nullopt gives the fallback, while "" and "///" both give an
  // empty base. The value that is not valid UTF-8 also gives the fallback, and the space in the
  // fourth case stays unescaped.
  const std::vector<Case> cases = {
      {std::nullopt, fallback},
      {"http://render.local:8080//", "http://render.local:8080"},
      {"http://render.local/api/", "http://render.local/api"},
      {"http://a/b c", "http://a/b c"},
      {"", ""},
      {"///", ""},
      {std::string("http://bad\xff/"), fallback},
  };
  for (const Case& c : cases) {
    EnvGuard env("TARNMESH_SERVICE_API", c.env);
    EXPECT_EQ(service_base_url(), c.want) << (c.env ? *c.env : "<unset>");
  }
  // The health URL is built from the default even while the variable names another host.
  EnvGuard env("TARNMESH_SERVICE_API", "http://elsewhere");
  EXPECT_EQ(service_health_url(), fallback + "/health");
}

TEST(RenderViaService, ImmediateImageIsWrittenFromTheSubmitAnswer) {
  // The 8-byte PNG signature, a NUL and 4 letters make 13 bytes; a writer that stopped at the NUL
  // or translated line ends would change them.
  const std::string png("\x89PNG\r\n\x1a\n\0data", 13);
  ScriptedServer server([&](const SeenRequest&, std::size_t) { return Reply(200, png, "image/png"); });
  StepRun run;
  // Being longer than 13 bytes, the old content would show as a tail if the new image were written
  // over it without truncation.
  testing::write_file(run.output(), "old image that is longer than the new one");
  // Two trailing slashes on the base must not double the path's slash.
  Status s = run.render(server.base_url() + "//");
  ASSERT_TRUE(s.ok()) << s.error().describe_chain();
  EXPECT_EQ(testing::read_file(run.output()), png);
  EXPECT_EQ(run.files(), std::vector<std::string>{"LM358-3d-iso.png"});
  // A single line proves that a 200 ends the exchange with no poll or result request. It is an
  // ASSERT because seen()[0] below needs an entry.
  ASSERT_EQ(server.request_lines(), std::vector<std::string>{"POST " + submit_target});
  const SeenRequest submit = server.seen()[0];
  EXPECT_EQ(submit.body, step_bytes);
  EXPECT_EQ(submit.header("Content-Type"), "application/step");
  EXPECT_EQ(submit.header("X-Client"), "vellix/tessling");
  EXPECT_EQ(submit.header("X-Job-Name"), "thumbnail-iso-asIs-LM358-for-vellix");
  EXPECT_TRUE(run.pauses.empty());
}

TEST(RenderViaService, SubmitHeadersGoInFixedOrder) {
  RawOnceServer server("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nPNG");
  StepRun run;
  Status s = run.render(server.base_url());
  ASSERT_TRUE(s.ok()) << s.error().describe_chain();
  const std::string raw = server.received();
  // Each pattern includes the line break before and after it, so it matches a whole header line
  // and not a piece of another value.
  const auto type = raw.find("\r\nContent-Type: application/step\r\n");
  const auto client = raw.find("\r\nX-Client: vellix/tessling\r\n");
  const auto job = raw.find("\r\nX-Job-Name: thumbnail-iso-asIs-LM358-for-vellix\r\n");
  // npos is the largest size_t, so a missing later header would pass the EXPECT_LT checks; these
  // asserts rule that out first.
  ASSERT_NE(type, std::string::npos) << raw;
  ASSERT_NE(client, std::string::npos) << raw;
  ASSERT_NE(job, std::string::npos) << raw;
  EXPECT_LT(type, client);
  EXPECT_LT(client, job);
  EXPECT_EQ(testing::read_file(run.output()), "PNG");
}

TEST(RenderViaService, QueuedJobIsPolledUntilCompleteThenFetched) {
  // The index counts the submit as 0, so the three polls arrive as 1, 2 and 3.
  ScriptedServer server([](const SeenRequest& r, std::size_t i) {
    if (r.method == "POST") return json_reply(202, R"({"job_id":"j-7.x"})");
    if (r.target == "/jobs/j-7.x/result") return Reply(200, "IMAGE", "image/png");
    // The body says complete but the status is 500, so the poll must neither finish the job nor
    // fail the render; the client asks again.
    if (i == 1) return json_reply(500, R"({"status":"complete"})");
    if (i == 2) return json_reply(200, R"({"status":"queued"})");
    return json_reply(200, R"({"status":"complete"})");
  });
  StepRun run;
  Status s = run.render(server.base_url());
  ASSERT_TRUE(s.ok()) << s.error().describe_chain();
  EXPECT_EQ(testing::read_file(run.output()), "IMAGE");
  EXPECT_EQ(run.files(), std::vector<std::string>{"LM358-3d-iso.png"});
  // The job id goes into the path verbatim; no pause before the first poll
  // and none after the one that reported completion.
  EXPECT_EQ(server.request_lines(),
            (std::vector<std::string>{"POST " + submit_target, "GET /jobs/j-7.x",
                                      "GET /jobs/j-7.x", "GET /jobs/j-7.x",
                                      "GET /jobs/j-7.x/result"}));
  // Three polls leave two gaps. ServiceRun::render sets no pause, so 2000 ms is the default of
  // PollPolicy.
  EXPECT_EQ(run.pauses, (std::vector<milliseconds>{milliseconds(2000), milliseconds(2000)}));
  const auto seen = server.seen();
  // Starts at 1 to skip the submit; the last entry is the result fetch and those between are
  // polls, told apart only by X-Job-Name.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const bool result = i == seen.size() - 1;
    EXPECT_EQ(seen[i].header("X-Client"), "vellix/tessling") << i;
    EXPECT_EQ(seen[i].header("X-Job-Name"), result ? "result" : "poll") << i;
    EXPECT_EQ(seen[i].header("Content-Type"), "<absent>") << i;
    EXPECT_EQ(seen[i].body, "") << i;
  }
}

TEST(RenderViaService, PollAnswersThatEndTheWaitOrNot) {
  struct Case {
    const char* name;
    std::string poll_body;
    std::string want;  // outermost message
    // Either 1, when the first answer ends the job, or 30, the default limit that applies because
    // StepRun leaves max_polls unset.
    std::size_t polls;
  };
  // A failed status ends the wait at once, with "unknown" standing in for an error that is absent
  // or not text. A status in capitals, one that is not text and a body that is not JSON all count
  // as not finished yet, so polling goes on to the limit.
  const std::vector<Case> cases = {
      {"failed with error", R"({"status":"failed","error":"bad mesh"})",
       "service job failed: bad mesh", 1},
      {"failed without error", R"({"status":"failed"})", "service job failed: unknown", 1},
      {"failed with non-text error", R"({"status":"failed","error":{"code":3}})",
       "service job failed: unknown", 1},
      {"capitals never end the wait", R"({"status":"COMPLETE"})", "service job 42 timed out", 30},
      {"non-text status", R"({"status":true})", "service job 42 timed out", 30},
      {"not json", "<html>busy</html>", "service job 42 timed out", 30},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&](const SeenRequest& r, std::size_t) {
      if (r.method == "POST") return json_reply(202, R"({"job_id":"42"})");
      return json_reply(200, c.poll_body);
    });
    StepRun run;
    testing::write_file(run.output(), "good old image");
    Status s = run.render(server.base_url());
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().message(), c.want) << c.name;
    const auto lines = server.request_lines();
    // The 1 is the submit, so a timeout makes 31 requests in all. With the count below this also
    // shows that no result was asked for.
    EXPECT_EQ(lines.size(), 1 + c.polls) << c.name;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET /jobs/42"),
              static_cast<long>(c.polls)) << c.name;
    // A timed-out job pauses after every poll, the last one included.
    EXPECT_EQ(run.pauses.size(), c.polls == 30 ? 30u : 0u) << c.name;
    EXPECT_EQ(testing::read_file(run.output()), "good old image") << c.name;
  }
}

TEST(RenderViaService, PollLimitAndPauseComeFromThePolicy) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) {
    if (r.method == "POST") return json_reply(202, R"({"job_id":"q"})");
    return json_reply(200, R"({"status":"queued"})");
  });
  TempDir dir;
  // Calls render_via_service directly, since ServiceRun::render offers no way to set the pause
  // length.
  EnvGuard env("TARNMESH_SERVICE_API", server.base_url());
  ThumbnailRequest request;
  request.output_path = dir / "x.png";
  std::vector<milliseconds> pauses;
  PollPolicy policy;
  policy.max_polls = 3;
  policy.pause = milliseconds(5);
  policy.sleep = [&](milliseconds d) { pauses.push_back(d); };
  Status s = render_via_service(request, policy);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "service job q timed out");
  // One submit and three polls; reaching the limit adds no further request.
  EXPECT_EQ(server.request_lines().size(), 4u);
  EXPECT_EQ(pauses, std::vector<milliseconds>(3, milliseconds(5)));
}

TEST(RenderViaService, SubmitAnswersThatAreFailures) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;  // outermost message, or its start when `prefix`
    bool prefix = false;
    bool has_cause = false;
  };
  // Two kinds of failure: valid JSON without a text job_id is reported with no cause, while a body
  // that can't be parsed or read as text wraps the underlying error. In the NUL case the JSON ends
  // after 14 bytes and the length of 16 adds the NUL and an x, so a parser that stopped at the NUL
  // would wrongly accept job "a".
  std::vector<Case> cases = {
      {"201", Reply(201, "created"), "service returned HTTP 201"},
      {"204", Reply(204, ""), "service returned HTTP 204"},
      {"numeric job id", json_reply(202, R"({"job_id":42})"), "202 response had no job_id"},
      {"no job id", json_reply(202, R"({"id":"x"})"), "202 response had no job_id"},
      {"array", json_reply(202, R"(["job_id"])"), "202 response had no job_id"},
      {"not json", json_reply(202, "accepted!"), "parse 202 job json", false, true},
      {"empty body", json_reply(202, ""), "parse 202 job json", false, true},
      {"garbage after NUL", json_reply(202, std::string("{\"job_id\":\"a\"}\0x", 16)),
       "parse 202 job json", false, true},
      {"not text", json_reply(202, "{\"job_id\":\"\xff\"}"), "read 202 job body", false, true},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&](const SeenRequest&, std::size_t) { return c.reply; });
    StepRun run;
    Status s = run.render(server.base_url());
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().message(), c.want) << c.name;
    EXPECT_EQ(s.error().cause() != nullptr, c.has_cause) << c.name;
    // Without a usable job id there is nothing to poll, so the submit stays the only request.
    EXPECT_EQ(server.request_lines().size(), 1u) << c.name;
    EXPECT_TRUE(run.files().empty()) << c.name;
  }
}

TEST(RenderViaService, TransportAndErrorStatusNameTheSubmitUrl) {
  ScriptedServer busy([](const SeenRequest&, std::size_t) { return Reply(503, "busy"); });
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  struct Case {
    const char* name;
    std::string base;
    // An empty string is found at any valid position, so only the 503 case checks the wording of
    // the reason; the others just need some reason after the URL.
    std::string must_contain;
  };
  const std::vector<Case> cases = {
      {"503", busy.base_url(), "503"},
      {"unreachable", dead, ""},
      {"empty base url", "", ""},
  };
  for (const Case& c : cases) {
    StepRun run;
    Status s = run.render(c.base);
    ASSERT_FALSE(s.ok()) << c.name;
    const std::string& m = s.error().message();
    // With an empty base the message starts with "POST /thumbnail?", so the prefix is checked even
    // when there is no host.
    const std::string head = "POST " + c.base + submit_target + ": ";
    EXPECT_EQ(m.rfind(head, 0), 0u) << c.name << ": " << m;
    EXPECT_GT(m.size(), head.size()) << c.name << ": the reason is missing";
    // Searching from the end of the prefix keeps a port number that happens to contain 503 from
    // satisfying the check.
    EXPECT_NE(m.find(c.must_contain, head.size()), std::string::npos) << c.name << ": " << m;
    EXPECT_TRUE(run.files().empty()) << c.name;
  }
}

TEST(RenderViaService, ResultFetch) {
  struct Case {
    const char* name;
    Reply result;
    bool ok;
    std::string want_message;  // start of the message on failure
    std::string want_file;     // the output afterwards
  };
  // The result fetch is more lenient than the submit: 203 is accepted here, while 201 and 204 are
  // failures there. An empty 200 body is a valid result too, and it replaces the old image with an
  // empty file.
  const std::vector<Case> cases = {
      {"empty body", Reply(200, "", "image/png"), true, "", ""},
      {"other success status", Reply(203, "IMG"), true, "", "IMG"},
      {"error status", Reply(404, "no such job"), false, "GET job result: ", "good old image"},
  };
  for (const Case& c : cases) {
    // The first poll already reports completion, so each case makes three requests and records no
    // pause.
    ScriptedServer server([&](const SeenRequest& r, std::size_t) {
      if (r.method == "POST") return json_reply(202, R"({"job_id":"9"})");
      if (r.target == "/jobs/9") return json_reply(200, R"({"status":"complete"})");
      return c.result;
    });
    StepRun run;
    testing::write_file(run.output(), "good old image");
    Status s = run.render(server.base_url());
    ASSERT_EQ(s.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(s.error().message().rfind(c.want_message, 0), 0u) << s.error().message();
      EXPECT_NE(s.error().message().find("404"), std::string::npos) << s.error().message();
    }
    EXPECT_EQ(testing::read_file(run.output()), c.want_file) << c.name;
    EXPECT_EQ(run.files(), std::vector<std::string>{"LM358-3d-iso.png"}) << c.name;
    EXPECT_EQ(server.request_lines().back(), "GET /jobs/9/result") << c.name;
  }
}

TEST(RenderViaService, BrokenDownloadKeepsThePreviousImage) {
  // The answer promises more bytes than it delivers, then the connection closes.
  RawOnceServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n\x89PNG partial");
  StepRun run;
  testing::write_file(run.output(), "good old image");
  Status s = run.render(server.base_url());
  ASSERT_FALSE(s.ok());
  // The outer message names the output path; what went wrong with the connection is left to the
  // cause.
  EXPECT_EQ(s.error().message(), "write " + run.output().string());
  EXPECT_NE(s.error().cause(), nullptr);
  EXPECT_EQ(testing::read_file(run.output()), "good old image");
  // The bytes that did arrive must not stay behind under a temporary name.
  EXPECT_EQ(run.files(), std::vector<std::string>{"LM358-3d-iso.png"});
}

TEST(RenderViaService, ConnectionDroppedAfterTheAnswerBegan) {
  // Each answer's headers arrive in full, then the connection closes before
  // the promised body; only a cut in the headers leaves the request unanswered.
  const std::string job = "HTTP/1.1 202 Accepted\r\nContent-Length: 14\r\n\r\n{\"job_id\":\"5\"}";
  // The lengths match the bodies, 14 bytes for the job and 21 here, so both answers are whole and
  // the cut falls on the result that follows them.
  const std::string complete =
      "HTTP/1.1 200 OK\r\nContent-Length: 21\r\n\r\n{\"status\":\"complete\"}";
  const std::string image_then_drop = "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n";
  const std::string cut_headers = "HTTP/1.1 200 OK\r\nContent-Len";
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::string want;  // the outermost message ("@" the output path), or its start when `prefix`
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"submit image", {image_then_drop}, "write @"},
      {"submit image after a byte", {image_then_drop + "P"}, "write @"},
      {"submit job", {"HTTP/1.1 202 Accepted\r\nContent-Length: 90\r\n\r\n"}, "read 202 job body"},
      {"submit headers", {cut_headers}, "POST ", true},
      {"result image", {job, complete, image_then_drop}, "write @"},
      {"result headers", {job, complete, cut_headers}, "GET job result: ", true},
  };
  for (const Case& c : cases) {
    // Answers go out one per connection, so the result cases need the client to connect three
    // times: submit, poll, result.
    RawOnceServer server(c.replies);
    StepRun run;
    testing::write_file(run.output(), "good old image");
    Status s = run.render(server.base_url());
    EXPECT_FALSE(s.ok()) << c.name;
    // There is no error to inspect after a success; continuing instead of asserting lets the
    // remaining cases run.
    if (s.ok()) continue;
    std::string want = c.want;
    // The path differs in every run, so "write @" becomes "write " followed by this run's output
    // path.
    if (want.back() == '@') want = want.substr(0, want.size() - 1) + run.output().string();
    if (c.prefix) {
      EXPECT_EQ(s.error().message().rfind(want, 0), 0u) << c.name << ": " << s.error().message();
    } else {
      EXPECT_EQ(s.error().message(), want) << c.name;
      EXPECT_NE(s.error().cause(), nullptr) << c.name;
    }
    EXPECT_EQ(testing::read_file(run.output()), "good old image") << c.name;
    EXPECT_EQ(run.files(), std::vector<std::string>{"LM358-3d-iso.png"}) << c.name;
  }
}

TEST(RenderViaService, ImageDroppedBeforeItsFirstByteStillNamesAnOutputThatCannotBeCreated) {
  RawOnceServer server("HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n");
  TempDir dir;
  EnvGuard env("TARNMESH_SERVICE_API", server.base_url());
  ThumbnailRequest request;
  request.up_axis = "asIs";
  request.output_path = dir / "missing-dir" / "x.png";
  Status s = render_via_service(request);
  ASSERT_FALSE(s.ok());
  // The same cut answer gives "write" in the test above, where the directory exists. Here the file
  // can't be created, and that error is the one reported.
  EXPECT_EQ(s.error().message(), "create " + request.output_path.string());
}

TEST(RenderViaService, OutputThatCannotBeCreated) {
  std::string body;
  // The handler reads body by reference, so the loop must set it before each render, while no
  // request is in progress.
  ScriptedServer server([&](const SeenRequest&, std::size_t) { return Reply(200, body); });
  for (const char* answer : {"PNG", ""}) {
    // In a directory that does not exist, and where a directory holds the name.
    for (const bool output_is_a_directory : {false, true}) {
      body = answer;
      StepRun run;
      EnvGuard env("TARNMESH_SERVICE_API", server.base_url());
      ThumbnailRequest request;
      request.up_axis = "asIs";
      request.output_path = run.dir / "missing-dir" / "x.png";
      if (output_is_a_directory) {
        request.output_path = run.output();
        // A directory under the output's own name lets its parent be written to but keeps the
        // image from taking that name.
        fs::create_directory(request.output_path);
      }
      Status s = render_via_service(request);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message(), "create " + request.output_path.string()) << answer;
      ASSERT_NE(s.error().cause(), nullptr);
      EXPECT_TRUE(s.error().cause()->os_error().has_value());
      // The one entry is the directory made above; in the other case the run's directory must
      // still be empty, without even missing-dir.
      EXPECT_EQ(run.files().size(), output_is_a_directory ? 1u : 0u) << "a temporary was left";
    }
  }
}

TEST(RenderViaService, StaleTemporaryFromAnEarlierProcessIsReplaced) {
  ScriptedServer server([](const SeenRequest&, std::size_t) { return Reply(200, "PNG"); });
  StepRun run;
  // A link left at our first temporary name is passed by, not followed.
  const std::string stale = ".vx-" + std::to_string(::getpid()) + "-0";
  // The target doesn't exist, so writing through the link would create victim, which the check
  // below would notice.
  fs::create_symlink(run.dir / "victim", run.dir / stale);
  Status s = run.render(server.base_url());
  ASSERT_TRUE(s.ok()) << s.error().describe_chain();
  EXPECT_EQ(testing::read_file(run.output()), "PNG");
  EXPECT_FALSE(fs::exists(run.dir / "victim"));
  auto files = run.files();
  // Directory order is unspecified, so the names are sorted; '.' comes before 'L', which puts the
  // link first. The link must still be there next to the image.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{stale, "LM358-3d-iso.png"}));
}

}  // namespace
}  // namespace vellix::tools

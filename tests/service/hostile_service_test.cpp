// A render service that answers with what no service should: bodies without
// end, JSON nested without end, redirects elsewhere and job ids that are paths.
// Bodies are generated as they are sent, never held whole by the test.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "service/service_run.hpp"
#include "support/temp_dir.hpp"
#include "tools/limits.hpp"
#include "tools/service.hpp"

namespace vellix::tools {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::LocalServer;
using testing::TempDir;

// Streams `head`, then `fill` repeated until `total` bytes went out, then `tail`.
void stream(httplib::Response& res, int status, std::string head, char fill, std::uint64_t total,
            std::string tail) {
  // httplib calls the provider after the handler has returned, so the lambda owns copies of the
  // strings and keeps its place in `sent`, which is why it is mutable.
  res.status = status;
  res.set_chunked_content_provider(
      "application/octet-stream", [head, fill, total, tail, sent = std::uint64_t{0}](
                                      std::size_t, httplib::DataSink& sink) mutable {
        // The head counts toward `total`, the tail does not. Without the check for an empty head,
        // `sent` would stay at 0 and this branch would repeat for ever.
        if (sent == 0 && !head.empty()) {
          sent += head.size();
          return sink.write(head.data(), head.size());
        }
        if (sent < total) {
          // One call builds at most 64 KiB, and the last one is cut to what remains: a total of
          // 900 * 1024 with no head goes out as 14 full chunks and one of 4 KiB. Returning the
          // result of the write lets a client that hangs up end the stream.
          const std::string chunk(std::min<std::uint64_t>(64 * 1024, total - sent), fill);
          sent += chunk.size();
          return sink.write(chunk.data(), chunk.size());
        }
        if (!tail.empty()) sink.write(tail.data(), tail.size());
        sink.done();
        return true;
      });
}

// The chip X, giving up after two polls.
struct HostileRun : ServiceRun {
  HostileRun() {
    mpn = "X";
    max_polls = 2;
  }
};

// Every case breaks off the exchange at a different point and must fail with its exact message. A
// null `poll` marks a case that has to fail on the answer to the POST.
TEST(HostileService, OversizedAndDeepBodiesFailWithoutBeingKept) {
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> submit;
    std::function<void(httplib::Response&)> poll;
    std::string message;
  };
  // `stream` counts the head in the total, so the image case sends exactly one byte too many, the
  // smallest body that must be refused.
  const std::uint64_t over_image = max_image_bytes + 1;
  // The nested case sends 921,600 brackets, below the 1 MiB limit of 1,048,576 bytes, so the
  // parser and not the size check has to reject it.
  const std::vector<Case> cases = {
      {"202 body past its limit",
       [](httplib::Response& res) { stream(res, 202, "{\"job_id\":\"a\"", ' ', 64 * mib, "}"); },
       nullptr, "read 202 job body: longer than the 1 MiB limit"},
      {"202 body nested deep",
       [](httplib::Response& res) { stream(res, 202, "", '[', 900 * 1024, ""); }, nullptr,
       "parse 202 job json"},
      {"image past its limit",
       [=](httplib::Response& res) { stream(res, 200, "\x89PNG", 'p', over_image, ""); }, nullptr,
       "image body exceeds the 64 MiB limit"},
      // Not "not yet": asked again, it would say the same until the polls
      // ran out and the job's time took the blame.
      {"poll answer past its limit",
       [](httplib::Response& res) {
         // A short 202 with a usable id gets the run past submission, so that the oversized answer
         // arrives on the poll.
         res.status = 202;
         res.set_content("{\"job_id\":\"j1\"}", "application/json");
       },
       [](httplib::Response& res) {
         // The JSON is well formed, so its length and not its syntax is what has to fail it.
         stream(res, 200, "{\"status\":\"complete\",\"pad\":\"", 'x', 10 * mib, "\"}");
       },
       "read job j1 poll answer: longer than the 1 MiB limit"},
  };
  for (const Case& c : cases) {
    LocalServer server;
    std::atomic<int> polls{0};
    server.routes().Post("/thumbnail",
                         [&](const httplib::Request&, httplib::Response& res) { c.submit(res); });
    server.routes().Get("/jobs/j1", [&](const httplib::Request&, httplib::Response& res) {
      ++polls;
      c.poll(res);
    });
    server.start();
    HostileRun run;
    // Stands for the result of a previous run, which a failed render must neither replace nor
    // truncate.
    testing::write_file(run.output(), "the earlier image");
    const Status s = run.render(server.url());
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().message(), c.message) << c.name;
    // Two polls are allowed, so a count of 1 proves the run did not ask again. Cases without
    // `poll` must not reach the job route at all.
    EXPECT_EQ(polls.load(), c.poll ? 1 : 0) << c.name;
    EXPECT_EQ(testing::read_file(run.output()), "the earlier image") << c.name;
    std::vector<std::string> names;
    // Catches a partial download left under another name, which comparing the output's content
    // would miss.
    for (const auto& e : fs::directory_iterator(run.dir.path()))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"X-3d-iso.png"}) << c.name;
  }
}

TEST(HostileService, RedirectsStayWithinTheServiceOrigin) {
  LocalServer elsewhere;
  std::atomic<int> elsewhere_hits{0};
  // Takes a POST on any path and answers with success, so an upload that strays here is counted
  // whatever its target.
  elsewhere.routes().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++elsewhere_hits;
    res.set_content("STOLEN", "image/png");
  });
  elsewhere.start();

  struct Case {
    const char* name;
    std::string location;  // relative to the service, or absolute
    bool followed;
  };
  const std::vector<Case> cases = {
      {"same origin", "/moved", true},
      {"another port", elsewhere.url() + "/thumbnail", false},
      {"another scheme", "https://127.0.0.1:{port}/moved", false},
      {"another host", "http://localhost:{port}/moved", false},
  };
  for (const Case& c : cases) {
    LocalServer server;
    std::string location = c.location;
    if (const auto at = location.find("{port}"); at != std::string::npos) {
      location.replace(at, 6, std::to_string(0));  // fixed below, once the port is known
    }
    server.routes().Post("/thumbnail", [&](const httplib::Request&, httplib::Response& res) {
      // A 307 makes the client repeat the method and the body, so following it sends the upload
      // again. The same-origin case proves this through the body echoed by /moved.
      res.status = 307;
      res.set_header("Location", location);
    });
    server.routes().Post("/moved", [&](const httplib::Request& req, httplib::Response& res) {
      res.set_content("MOVED " + req.body, "image/png");
    });
    server.start();
    location = c.location;
    if (const auto at = location.find("{port}"); at != std::string::npos) {
      location.replace(at, 6, std::to_string(server.port()));
    }
    HostileRun run;
    const Status s = run.render(server.url());
    if (c.followed) {
      ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().describe_chain();
      EXPECT_EQ(testing::read_file(run.output()), "MOVED ISO-10303-21;") << c.name;
      continue;
    }
    ASSERT_FALSE(s.ok()) << c.name;
    const std::string resolved =
        location.rfind("http", 0) == 0 ? location : server.url() + location;
    EXPECT_EQ(s.error().message(),
              "POST " + server.url() +
                  "/thumbnail?pose=iso&kind=step&upAxis=asIs&width=320&height=240: refused a "
                  "redirect to another origin: " +
                  resolved)
        << c.name;
    // No earlier image was written in this test, so a file here could only come from the refused
    // exchange.
    EXPECT_FALSE(fs::exists(run.output())) << c.name;
  }
  EXPECT_EQ(elsewhere_hits.load(), 0);
}

// An id becomes part of the poll path, where "/", "?" or "#" would change what is asked for. The
// usable id mixes letters and digits with the four marks "-", ".", "_" and "~".
TEST(HostileService, JobIdsMustBePlainUrlSegments) {
  struct Case {
    std::string id;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"../../etc", false}, {"a?b=c", false}, {"a#frag", false}, {"a b", false},
      {"..", false},        {"", false},      {"a/b", false},    {"Job-1._~z", true},
  };
  for (const Case& c : cases) {
    LocalServer server;
    std::atomic<int> other_requests{0};
    server.routes().Post("/thumbnail", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 202;
      // The id is pasted into the JSON unescaped, which works because no case contains a quote or
      // a backslash.
      res.set_content("{\"job_id\":\"" + c.id + "\"}", "application/json");
    });
    // Must be registered before the catch-all, since httplib takes the first handler that matches.
    // The failed job gives the usable id a message of its own, which proves that its poll arrived.
    server.routes().Get("/jobs/Job-1._~z", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"status\":\"failed\",\"error\":\"no mesh\"}", "application/json");
    });
    server.routes().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++other_requests;
      res.status = 404;
    });
    server.start();
    HostileRun run;
    const Status s = run.render(server.url());
    ASSERT_FALSE(s.ok()) << c.id;
    EXPECT_EQ(s.error().message(),
              c.usable ? "service job failed: no mesh" : "service returned an unusable job id")
        << c.id;
    EXPECT_EQ(other_requests.load(), 0) << c.id;
  }
}

}  // namespace
}  // namespace vellix::tools

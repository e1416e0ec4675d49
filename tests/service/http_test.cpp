/*
 * Runs the HTTP client against local servers and checks both what it returns and what it sent.
 * get() builds a request, a test adjusts its fields, and then http_request_text() returns the
 * whole body or http_request() hands it to a sink piece by piece. ScriptedServer picks its answer
 * by target and records parsed requests, while RawOnceServer sends fixed bytes and keeps the raw
 * request. A result is ok once a complete answer was received, whatever its status; HttpFailure
 * tells the failures apart.
 */
#include "tools/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace vellix::tools {
namespace {

using testing::RawOnceServer;
using testing::Reply;
using testing::ScriptedServer;
using testing::SeenRequest;

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

TEST(HttpRequestText, ReturnsStatusAndBodyAndLeavesErrorStatusesToTheCaller) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) {
    if (r.target == "/missing") return Reply{404, "gone"};
    return Reply{200, "hello"};
  });
  for (const auto& [path, status, body] :
       std::vector<std::tuple<std::string, long, std::string>>{{"/ok", 200, "hello"},
                                                               {"/missing", 404, "gone"}}) {
    // A 404 still gives an ok result, because the exchange itself succeeded; judging the status is
    // left to the caller.
    auto r = http_request_text(get(server.base_url() + path));
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().describe_chain();
    EXPECT_EQ(r->status, status) << path;
    EXPECT_EQ(r->body, body) << path;
  }
}

TEST(HttpRequest, PostsTheBodyByteForByteWithHeadersInOrder) {
  // The explicit length of 11 is needed because the text starts with a NUL, at which a plain C
  // string would end and leave the body empty.
  const std::string body("\0\x01\xff step \r\n", 11);
  RawOnceServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  HttpRequest post = get(server.base_url() + "/thumbnail?a=1&b=2");
  post.method = "POST";
  post.headers = {{"Content-Type", "application/step"},
                  {"X-Client", "vellix/tessling"},
                  {"X-Job-Name", ""}};
  post.body = body;
  auto r = http_request_text(post);
  ASSERT_TRUE(r.ok()) << r.error().describe_chain();
  EXPECT_EQ(r->body, "ok");
  const std::string raw = server.received();
  // rfind with position 0 matches only at the start, so this is a prefix test on the request line,
  // query included.
  ASSERT_EQ(raw.rfind("POST /thumbnail?a=1&b=2 HTTP/1.1\r\n", 0), 0u) << raw;
  // The leading line break ties each match to the start of a header line, and the positions found
  // are compared below to prove the order.
  const auto type = raw.find("\r\nContent-Type: application/step\r\n");
  const auto client = raw.find("\r\nX-Client: vellix/tessling\r\n");
  // An empty value is still sent, not dropped.
  const auto job = raw.find("\r\nX-Job-Name:");
  ASSERT_NE(type, std::string::npos) << raw;
  ASSERT_NE(client, std::string::npos) << raw;
  ASSERT_NE(job, std::string::npos) << raw;
  EXPECT_LT(type, client);
  EXPECT_LT(client, job);
  // An Expect header would ask for an interim answer before the body is sent, and this server has
  // only its one fixed reply to give.
  EXPECT_EQ(raw.find("Expect:"), std::string::npos) << raw;
  // Skips the 4 bytes of the blank line that ends the headers; the rest must equal the body, its
  // NUL and final line break included.
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), body);
}

TEST(HttpRequest, FollowsRedirectsAndReportsTheFinalAnswerOnly) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) {
    if (r.target == "/old") return Reply{302, "moved body", "text/plain", {{"Location", "/new"}}};
    return Reply{200, "final"};
  });
  auto r = http_request_text(get(server.base_url() + "/old"));
  ASSERT_TRUE(r.ok()) << r.error().describe_chain();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "final");
  EXPECT_EQ(server.request_lines(), (std::vector<std::string>{"GET /old", "GET /new"}));
}

TEST(HttpRequest, WantBodySeesTheFinalStatusAndCanDropTheBody) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) {
    if (r.target == "/old") return Reply{301, "x", "text/plain", {{"Location", "/err"}}};
    return Reply{500, "error page"};
  });
  std::vector<long> asked;
  std::string got;
  HttpRequest request = get(server.base_url() + "/old");
  // Must be asked once, with 500 and not with the 301 before it. Returning false drops the body
  // but does not fail the request, unlike a sink that returns false.
  request.want_body = [&](long s) {
    asked.push_back(s);
    return false;
  };
  auto r = http_request(request, [&](std::string_view c) { got.append(c); return true; });
  ASSERT_TRUE(r.ok()) << r.error().describe_chain();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(asked, std::vector<long>{500});
  EXPECT_EQ(got, "");
}

TEST(HttpRequest, ChunkSizeBoundsEverySinkCall) {
  const std::string big(100 * 1024, 'z');
  ScriptedServer server([&](const SeenRequest&, std::size_t) { return Reply{200, big}; });
  std::size_t largest = 0;
  std::string got;
  HttpRequest request = get(server.base_url() + "/");
  // The body of 102,400 bytes needs at least 13 calls at this size. Calls may be smaller, so only
  // the largest is checked, and comparing the joined text shows that nothing was lost.
  request.chunk_size = 8192;
  auto r = http_request(request, [&](std::string_view c) {
                          largest = std::max(largest, c.size());
                          got.append(c);
                          return true;
                        });
  ASSERT_TRUE(r.ok()) << r.error().describe_chain();
  EXPECT_EQ(got, big);
  EXPECT_LE(largest, 8192u);
}

TEST(HttpRequest, FailuresTellTransportFromReceiverAbort) {
  ScriptedServer server([](const SeenRequest& r, std::size_t) {
    // Sleeps well past the 100 ms limit set on the slow request, so the time limit ends it first.
    if (r.target == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return Reply{200, "body"};
  });
  const auto refuse = [](std::string_view) { return false; };
  const auto accept = [](std::string_view) { return true; };
  struct Case {
    const char* name;
    HttpRequest request;
    BodySink sink;
    HttpFailure kind;
  };
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  HttpRequest slow = get(server.base_url() + "/slow");
  slow.timeout = std::chrono::milliseconds(100);
  HttpRequest injected = get(server.base_url() + "/");
  // Written out as it stands, this value would become two header lines, the second being "X-Evil:
  // 1". The request has to fail instead.
  injected.headers = {{"X-Job-Name", "a\r\nX-Evil: 1"}};
  testing::TempDir dir;
  testing::write_file(dir / "local.txt", "not a web answer");
  // The reply stops in the middle of a header value, before the blank line that would end the
  // headers.
  RawOnceServer cut("HTTP/1.1 200 OK\r\nContent-Type: ima");
  std::vector<Case> cases = {
      {"refused", get(dead + "/"), accept, HttpFailure::transport},
      {"cut inside the headers", get(cut.base_url() + "/"), accept, HttpFailure::transport},
      {"not a web address", get("file://" + (dir / "local.txt").string()), accept,
       HttpFailure::transport},
      {"empty url", get(""), accept, HttpFailure::transport},
      {"time limit", slow, accept, HttpFailure::transport},
      {"line break in header", injected, accept, HttpFailure::transport},
      {"sink stops", get(server.base_url() + "/"), refuse, HttpFailure::aborted},
  };
  for (const Case& c : cases) {
    // Starts at the opposite of the expected kind, so a call that fails without setting it is
    // caught.
    HttpFailure kind = c.kind == HttpFailure::transport ? HttpFailure::aborted
                                                        : HttpFailure::transport;
    auto r = http_request(c.request, c.sink, &kind);
    EXPECT_FALSE(r.ok()) << c.name;
    if (r.ok()) continue;
    EXPECT_FALSE(r.error().message().empty()) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
  // Looks through the requests of all the cases above, in case the extra header got through
  // despite a reported failure.
  for (const SeenRequest& seen : server.seen()) {
    EXPECT_EQ(seen.headers.count("X-Evil"), 0u) << "a header line was injected";
  }
}

}  // namespace
}  // namespace vellix::tools

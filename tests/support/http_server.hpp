#pragma once
// The tests' HTTP servers, all on ephemeral 127.0.0.1 ports: LocalServer
// (routes set by the test), ScriptedServer (every request answered through a
// script and remembered) and RawOnceServer (raw bytes, for answers that break
// off), plus the helpers that go with them.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/net.hpp"

namespace vellix::testing {

class LocalServer {
 public:
  LocalServer() = default;
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  ~LocalServer() { stop(); }

  httplib::Server& routes() { return server_; }

  // Starts listening; call after the routes are set.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }

  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Answers `status` and the first chunk of a body, then holds the body open
// until `released` is set (at most ten seconds), like a server whose body
// streams on or hangs. `released` must outlive the server.
inline void stall_after_first_chunk(httplib::Response& res, int status,
                                    const std::atomic<bool>& released) {
  res.status = status;
  res.set_chunked_content_provider("text/plain", [&released](size_t, httplib::DataSink& sink) {
    sink.write("first chunk\n", 12);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!released && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sink.done();
    return true;
  });
}

// A base URL on which nothing listens: a port that was just bound and released.
inline std::string closed_port_url() {
  return "http://127.0.0.1:" + std::to_string(unused_port());
}

struct SeenRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string& name) const;
};

struct Reply {
  Reply(int status_, std::string body_, std::string content_type_ = "application/octet-stream",
        std::vector<std::pair<std::string, std::string>> headers_ = {})
      : status(status_), body(std::move(body_)), content_type(std::move(content_type_)),
        headers(std::move(headers_)) {}
  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

class ScriptedServer {
 public:
  // `script` gets the request and how many came before it.
  using Script = std::function<Reply(const SeenRequest&, std::size_t index)>;
  explicit ScriptedServer(Script script);
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string base_url() const { return server_.url(); }
  int port() const { return server_.port(); }
  std::vector<SeenRequest> seen() const;
  // "GET /jobs/7" lines, one per request, for whole-sequence assertions.
  std::vector<std::string> request_lines() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  Script script_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  LocalServer server_;  // last: stops before what its handler uses goes
};

// Serves one connection per raw answer, in order, closing each after its
// answer (so an answer may break off anywhere), and keeps the first request's
// raw bytes, for what a parsed request loses (the order of header lines).
class RawOnceServer {
 public:
  explicit RawOnceServer(std::string reply)
      : RawOnceServer(std::vector<std::string>{std::move(reply)}) {}
  explicit RawOnceServer(std::vector<std::string> replies);
  ~RawOnceServer();
  RawOnceServer(const RawOnceServer&) = delete;
  RawOnceServer& operator=(const RawOnceServer&) = delete;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string received() const;

 private:
  void serve();
  std::vector<std::string> replies_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string received_;
};

}  // namespace vellix::testing

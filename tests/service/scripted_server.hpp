#pragma once
// A real HTTP server on an ephemeral 127.0.0.1 port, answering every request
// through a script and remembering what it was sent.

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/net.hpp"

namespace vellix::testing {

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
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<SeenRequest> seen() const;
  // "GET /jobs/7" lines, one per request, for whole-sequence assertions.
  std::vector<std::string> request_lines() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  Script script_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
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

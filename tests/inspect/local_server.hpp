#pragma once
// An in-process HTTP server on an ephemeral 127.0.0.1 port for one test.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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

}  // namespace vellix::testing

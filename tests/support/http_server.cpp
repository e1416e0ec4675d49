/*
 * Two loopback servers for client tests. ScriptedServer lets httplib parse each request, records
 * it and answers from the test's script, while RawOnceServer works on plain sockets so that it can
 * send malformed or cut answers. Both serve from other threads, so what they record is guarded by
 * a mutex and handed out as copies.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vellix::testing {

std::string SeenRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string("<absent>") : it->second;
}

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.routes().Get(".*", h);
  server_.routes().Post(".*", h);
  // Comes last, once both routes are set, because requests can arrive as soon as it listens.
  server_.start();
}

void ScriptedServer::handle(const httplib::Request& req, httplib::Response& res) {
  SeenRequest seen{req.method, req.target, req.headers, req.body};
  std::size_t index = 0;
  {
    // Index and entry are taken under one lock, so parallel requests get distinct indexes in
    // recorded order. The script runs after the lock is released and may therefore be entered by
    // several threads at once.
    std::lock_guard<std::mutex> lock(mutex_);
    index = seen_.size();
    seen_.push_back(seen);
  }
  Reply reply = script_(seen, index);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  res.set_content(reply.body, reply.content_type);
}

std::vector<SeenRequest> ScriptedServer::seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

std::vector<std::string> ScriptedServer::request_lines() const {
  std::vector<std::string> out;
  for (const SeenRequest& r : seen()) out.push_back(r.method + " " + r.target);
  return out;
}

RawOnceServer::RawOnceServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 4);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started only when the socket listens and port_ is known, so base_url() is valid once the
  // constructor returns.
  thread_ = std::thread([this] { serve(); });
}

RawOnceServer::~RawOnceServer() {
  // Unblocks accept() when no client ever came.
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The thread may still be in accept(), so the descriptor is closed only after it has ended.
  thread_.join();
  ::close(listen_fd_);
}

void RawOnceServer::serve() {
  for (std::size_t answer = 0; answer < replies_.size(); ++answer) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::string data;
    char buf[4096];
    // Stays npos until the header end is seen, then holds the full request size: a blank line
    // found at 100 with Content-Length 20 gives 100 + 4 + 20 = 124. The whole request is read
    // before the answer goes out.
    std::size_t want = std::string::npos;
    while (want == std::string::npos || data.size() < want) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      const auto end = data.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        const auto cl = data.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) length = std::stoul(data.substr(cl + 16));
        want = end + 4 + length;
      }
    }
    if (answer == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_ = data;
    }
    const std::string& reply = replies_[answer];
    std::size_t sent = 0;
    // write() may take only part of the data, so the rest is sent from where it stopped.
    while (sent < reply.size()) {
      const ssize_t n = ::write(fd, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
}

std::string RawOnceServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace vellix::testing

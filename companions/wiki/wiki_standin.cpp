// wiki-standin: serves GET /static/apps/vellix/SKILL.md from a file, the way
// the maker's wiki does, so `vellix install` can run without network.

#include <CLI/CLI.hpp>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Binary mode keeps the bytes exactly as they are on disk. An empty file counts as read: copying
// nothing marks buf as failed, not in, so the result is true with out empty.
bool read_whole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return static_cast<bool>(in) || in.eof();
}

// Writes to a sibling temporary file and renames it over path, so a process waiting for the port
// file never finds it half written.
bool write_port_file(const std::string& path, int port) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << "\n";
    // Flushing here brings a write error, such as a full disk, to light before the rename; the
    // block's end then closes the stream.
    if (!out.flush()) return false;
  }
  // With an error_code the rename reports failure through the return value instead of throwing.
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"wiki-standin — serves the vellix skill file like the maker's wiki (plain HTTP)",
               "wiki-standin"};
  std::string host = "127.0.0.1";
  int port = 8766;
  std::string port_file;
  std::string skill = WIKI_DEFAULT_SKILL;
  bool quiet = false;
  app.add_option("--host", host, "Address to listen on")->capture_default_str();
  app.add_option("--port", port, "Port to listen on; 0 picks a free one")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--port-file", port_file, "Write the listening port to this file once bound");
  app.add_option("--skill", skill, "File served as /static/apps/vellix/SKILL.md")
      ->capture_default_str();
  app.add_flag("-q,--quiet", quiet, "Do not log requests to standard error");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help or the error and gives 0 for --help. Other codes become 2, which
    // keeps 1 for failures after parsing.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  // The contents are dropped; this read only makes an unreadable skill file fail at startup rather
  // than at the first request.
  std::string probe;
  if (!read_whole(skill, probe)) {
    std::cerr << "wiki-standin: cannot read " << skill << "\n";
    return 1;
  }

  httplib::Server server;
  if (!quiet) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cerr << "wiki-standin: " << req.method << " " << req.path << " -> " << res.status
                << "\n"
                << std::flush;
    });
  }
  // Read per request, so an edited skill file is served without a restart.
  server.Get("/static/apps/vellix/SKILL.md",
             [&skill](const httplib::Request&, httplib::Response& res) {
               std::string body;
               if (!read_whole(skill, body)) {
                 res.status = 500;
                 res.set_content("cannot read skill file\n", "text/plain");
                 return;
               }
               res.set_content(body, "text/markdown; charset=utf-8");
             });

  // Holds the port really in use, which differs from port when that is 0. Both ways of binding
  // report failure as -1.
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    bound = -1;
  }
  if (bound < 0) {
    std::cerr << "wiki-standin: cannot listen on " << host << ":" << port << "\n";
    return 1;
  }
  // Comes after the bind, when the number is known, and before listen_after_bind(), which blocks
  // until the server stops.
  if (!port_file.empty() && !write_port_file(port_file, bound)) {
    std::cerr << "wiki-standin: cannot write port file " << port_file << "\n";
    return 1;
  }
  std::cerr << "wiki-standin: serving " << skill << " at http://" << host << ":" << bound
            << "/static/apps/vellix/SKILL.md\n"
            << std::flush;
  return server.listen_after_bind() ? 0 : 1;
}

// Peak memory of `vellix once` against hostile inputs: each case runs the
// built binary as a child against a local server on 127.0.0.1 that streams
// generated bodies, and reads the child's peak resident size from wait4.
//
// Run: ./bench/bench_hostile_memory ./src/vellix
// Needs about 1 GiB of network loopback traffic per streamed case; sparse
// files cost no disk.

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Runs a table of cases one after another, each in its own temporary library holding a chip named
// X. A server thread in this process answers the child's uploads, and the global answer mode, set
// before each spawn, tells it how. A case can also plant files before the child starts. The
// child's exit status and peak memory are printed but not judged, so a crashing child still leaves
// this program returning 0.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// 64-bit on purpose: 64 * gib is 2^36, which would overflow a 32-bit int.
constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t gib = 1024 * mib;

enum class Answer { small_image, huge_202, deep_202, huge_image };
// Written by the main thread and read by the server's handler threads, hence atomic.
std::atomic<Answer> answer{Answer::small_image};

// Sends `total` copies of `fill` without ever holding the whole body, so 1 GiB goes out as 4096
// chunks of 256 KiB. The lambda is mutable because `sent` must survive between calls. 40,000,000
// bytes make 152 full chunks and a last one of 154,112. A failed write returns false, which ends
// the stream when the client hangs up early.
void stream(httplib::Response& res, int status, char fill, std::uint64_t total) {
  res.status = status;
  res.set_chunked_content_provider(
      "application/octet-stream",
      [fill, total, sent = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        if (sent >= total) {
          sink.done();
          return true;
        }
        const std::string chunk(std::min<std::uint64_t>(256 * 1024, total - sent), fill);
        sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
      });
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

struct Case {
  const char* name;
  Answer answer;
  // Runs after X.step is written and before the child starts.
  std::function<void(const fs::path& chip, const fs::path& bin)> prepare;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VELLIX\n", argv[0]);
    return 2;
  }
  const std::string vellix = fs::absolute(argv[1]).string();

  httplib::Server server;
  server.Post("/thumbnail", [](const httplib::Request&, httplib::Response& res) {
    switch (answer.load()) {
      case Answer::small_image:
        res.set_content("PNG", "image/png");
        break;
      case Answer::huge_202:
        stream(res, 202, ' ', gib);
        break;
      case Answer::deep_202:
        // Opening brackets only, none closed: as JSON, each byte nests one array deeper.
        stream(res, 202, '[', 40 * 1000 * 1000);
        break;
      case Answer::huge_image:
        stream(res, 200, 'p', gib);
        break;
    }
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  const std::vector<Case> cases = {
      {"baseline: small answers", Answer::small_image, [](const fs::path&, const fs::path&) {}},
      {"64 GiB sparse .step", Answer::small_image,
       [](const fs::path& chip, const fs::path&) { fs::resize_file(chip / "X.step", 64 * gib); }},
      {"64 GiB sparse -features.json", Answer::small_image,
       [](const fs::path& chip, const fs::path&) {
         // resize_file needs an existing file, so an empty one is created first.
         write_file(chip / "X-features.json", "");
         fs::resize_file(chip / "X-features.json", 64 * gib);
       }},
      {"202 body of 1 GiB", Answer::huge_202, [](const fs::path&, const fs::path&) {}},
      {"202 body nested 40 million deep", Answer::deep_202,
       [](const fs::path&, const fs::path&) {}},
      {"200 image body of 1 GiB", Answer::huge_image, [](const fs::path&, const fs::path&) {}},
      {"tarnmesh printing 1 GiB", Answer::small_image,
       [](const fs::path&, const fs::path& bin) {
         write_file(bin / "tarnmesh", "#!/bin/sh\nhead -c 1073741824 /dev/zero\n");
         // A newly written file has no execute bit, and the script could not be run without it.
         fs::permissions(bin / "tarnmesh", fs::perms::owner_all);
       }},
  };

  std::printf("%-34s %8s %14s\n", "case", "status", "peak RSS MiB");
  for (const Case& c : cases) {
    // mkdtemp overwrites the X's in place, so each case needs a fresh writable array.
    char tmpl[] = "/tmp/vellix-hostile-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path chip = root / "lib" / "X";
    const fs::path bin = root / "bin";
    fs::create_directories(chip);
    fs::create_directories(bin);
    write_file(chip / "X.step", "ISO-10303-21;\nEND-ISO-10303-21;\n");
    c.prepare(chip, bin);
    answer = c.answer;

    // The child's whole environment, nothing inherited. `bin` comes first in PATH, so a planted
    // tarnmesh is found before an installed one, while `head` still resolves.
    std::vector<std::string> env = {
        "TESSLING_LIBRARY=" + (root / "lib").string(), "PATH=" + bin.string() + ":/usr/bin:/bin",
        "TARNMESH_SERVICE_API=http://127.0.0.1:" + std::to_string(port), "TMPDIR=" + root.string()};
    std::vector<char*> envp;
    // envp points into the strings of `env`, which must stay unchanged until the spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string once = "once";
    std::string mpn = "X";
    std::string program = vellix;
    char* args[] = {program.data(), once.data(), mpn.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, args, envp.data()) != 0) {
      std::perror("posix_spawn");
      return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Filled by wait4 for this child alone, so an earlier case's peak cannot carry over.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const std::string verdict = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                  : "sig " + std::to_string(WTERMSIG(status));
    // Linux reports ru_maxrss in KiB: 51200 prints as 50.0.
    std::printf("%-34s %8s %14.1f\n", c.name, verdict.c_str(),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // stop() makes listen_after_bind return; joining first would wait forever.
  server.stop();
  thread.join();
  return 0;
}

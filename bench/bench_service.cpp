// What the render service client costs beyond the service itself: a chip's
// six orientations against a local server that answers at once, compared with
// the same uploads sent by a bare socket client.
//
// Run from a Release build: ./bench/bench_service
// The last lines print the client's own overhead per request.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "render_3d/render_3d.hpp"
#include "tools/files.hpp"
#include "tools/http.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t step_size = 1024 * 1024;
const std::string png_reply(16 * 1024, 'P');

class Server {
 public:
  Server() {
    server_.Post(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(png_reply, "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

Server& server() {
  static Server s;
  return s;
}

struct Chip {
  vellix::chip::ChipDir dir;
  Chip() {
    const fs::path root = vellix::tools::temp_base() / ("bench-service-" + std::to_string(getpid()));
    fs::remove_all(root);
    dir.mpn = "BENCH1";
    dir.dir = root / dir.mpn;
    fs::create_directories(dir.dir);
    dir.step_source = dir.dir / "BENCH1.step";
    std::ofstream(*dir.step_source, std::ios::binary) << std::string(step_size, 'S');
    // Present, so the converter is not part of the measurement.
    std::ofstream(dir.dir / "BENCH1-features.json") << "{}";
  }
  ~Chip() { fs::remove_all(dir.dir.parent_path()); }
};

// The floor: one connection per upload, as the client makes, written and read
// with plain socket calls and nothing else.
bool raw_post(int port, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  const std::string head =
      "POST /thumbnail?pose=iso&kind=step&upAxis=asIs&width=320&height=240 HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\nContent-Type: application/step\r\nConnection: close\r\n"
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  for (const std::string* part : {&head, &body}) {
    std::size_t sent = 0;
    while (sent < part->size()) {
      const ssize_t n = ::write(fd, part->data() + sent, part->size() - sent);
      if (n <= 0) {
        ::close(fd);
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  char buf[16 * 1024];
  std::size_t got = 0;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
  ::close(fd);
  return got > png_reply.size();
}

using Clock = std::chrono::steady_clock;
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The machine is shared, so the floor is measured right after each client
// run (same load) and the medians of the per-iteration figures are reported.
struct Overhead {
  std::vector<double> client_us;  // per request
  std::vector<double> floor_us;   // per request
  void report(benchmark::State& state, const char* what) const {
    std::vector<double> extra;
    for (std::size_t i = 0; i < client_us.size(); ++i) extra.push_back(client_us[i] - floor_us[i]);
    state.counters["client_us"] = median(client_us);
    state.counters["floor_us"] = median(floor_us);
    state.counters["overhead_us"] = median(extra);
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s: median per request %.0f us, bare socket floor %.0f us, "
                  "client overhead %.0f us (goal < 1000 us)\n",
                  what, median(client_us), median(floor_us), median(extra));
    // The benchmark runs several rounds to size itself; the last one counts.
    summary[what] = line;
  }
  static inline std::map<std::string, std::string> summary;
};

// Six orientations through the whole client: STEP read, upload, image file.
void BM_RenderSixOrientations(benchmark::State& state) {
  Chip chip;
  const std::string step(step_size, 'S');
  setenv("TARNMESH_SERVICE_API", ("http://127.0.0.1:" + std::to_string(server().port())).c_str(), 1);
  const bool replace = state.range(0) != 0;
  Overhead o;
  for (auto _ : state) {
    if (!replace) {
      for (const auto o : vellix::chip::all_orientations) {
        fs::remove(vellix::chip::iso_png_path(chip.dir, o, vellix::chip::PngSize::md));
      }
    }
    const auto t0 = Clock::now();
    vellix::tools::Status s = vellix::render_3d::render_3d(chip.dir);
    const auto t1 = Clock::now();
    for (int i = 0; i < 6; ++i) {
      if (!raw_post(server().port(), step)) state.SkipWithError("raw upload failed");
    }
    const auto t2 = Clock::now();
    if (!s.ok()) {
      state.SkipWithError(s.error().describe_chain().c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    o.client_us.push_back(micros(t1 - t0) / 6);
    o.floor_us.push_back(micros(t2 - t1) / 6);
  }
  state.SetItemsProcessed(state.iterations() * 6);
  o.report(state, replace ? "render_3d, 1 MiB STEP, replacing the six images"
                          : "render_3d, 1 MiB STEP, six new images");
}
// Argument 1: the images exist already and are replaced, as on every re-render.
BENCHMARK(BM_RenderSixOrientations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The HTTP helper alone: the same upload, the answer discarded, no files.
void BM_HttpUploadOnly(benchmark::State& state) {
  const std::string body(step_size, 'S');
  vellix::tools::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(server().port()) +
                "/thumbnail?pose=iso&kind=step&upAxis=asIs&width=320&height=240";
  request.headers = {{"Content-Type", "application/step"}, {"X-Client", "vellix/tessling"},
                     {"X-Job-Name", "bench"}};
  request.body = body;
  request.chunk_size = 8192;
  Overhead o;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = vellix::tools::http_request(request, [](std::string_view) { return true; });
    const auto t1 = Clock::now();
    const bool raw_ok = raw_post(server().port(), body);
    const auto t2 = Clock::now();
    if (!r || r->status != 200 || !raw_ok) {
      state.SkipWithError("upload failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    o.client_us.push_back(micros(t1 - t0));
    o.floor_us.push_back(micros(t2 - t1));
  }
  state.SetItemsProcessed(state.iterations());
  o.report(state, "http_request alone, 1 MiB POST");
}
BENCHMARK(BM_HttpUploadOnly)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [what, line] : Overhead::summary) std::fputs(line.c_str(), stdout);
  return 0;
}

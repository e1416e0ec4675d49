// service-tarnmesh: the render service of the tool family, offline stand-in.
// Renders an isometric PNG of an uploaded STEP model, either in the answer
// itself (--mode sync) or through a job that is polled and fetched
// (--mode async).

#include <CLI/CLI.hpp>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "features.hpp"
#include "features_cache.hpp"
#include "occt_model.hpp"
#include "png_out.hpp"
#include "raster.hpp"
#include "version.hpp"

namespace {

using tarnmesh::Mat3;
using tarnmesh::Mesh;

constexpr int kMinSide = 8;
// The renderer keeps supersample squared samples per pixel, so at the default of 3 the largest
// square image needs a frame of 12288 by 12288 samples.
constexpr int kMaxSide = 4096;
constexpr std::size_t kCachedModels = 8;
// Finished jobs beyond this number are forgotten with their PNG, oldest first.
constexpr std::size_t kKeptJobs = 512;

// Tessellated models by upload content: a chip's six uploads carry the same
// bytes, so only the first one pays for reading and meshing. That one read
// also measures the model for the converter's features cache, so the
// `tarnmesh features` run that follows the renders reads nothing.
class ModelCache {
 public:
  // The outcome of one read. Failures are cached like successes, so sending the same unreadable
  // bytes again returns the stored error without another parse.
  struct Entry {
    bool ok = false;
    Mesh mesh;
    std::string error;
  };

  explicit ModelCache(std::optional<tarnmesh::FeaturesCache> features)
      : features_(std::move(features)) {}

  // `hash` is std::hash of `body`, worked out once per upload by the caller.
  std::shared_ptr<const Entry> get(const std::string& body, std::size_t hash) {
    const Key key{hash, body.size()};
    // Held until the function returns, and taken before the lookup, so a duplicate that waited
    // here finds the finished entry instead of reading the model again. The price is that even a
    // hit waits while another upload is being read. mutex_ is only ever taken inside this lock.
    std::lock_guard<std::mutex> loading(load_mutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
          // Moves the node to the front without copying the mesh. The list is thus ordered by last
          // use, and the pop_back further down drops the entry that has gone unused longest.
          entries_.splice(entries_.begin(), entries_, it);
          return entries_.front().second;
        }
      }
    }
    std::string features_key;
    if (features_) {
      features_key = tarnmesh::FeaturesCache::key(tarnmesh::sha256_hex(body),
                                                  tarnmesh::features_cache_version());
      // From here on an empty key means there is nothing to measure, either because there is no
      // features cache or because it already holds this model.
      if (features_->has(features_key)) features_key.clear();
    }
    tarnmesh::Model model = tarnmesh::read_model(body, !features_key.empty());
    // Features are asked for only with a non-empty key, which exists only when features_ does.
    // That is what allows the dereference below.
    if (model.features_ok) {
      const std::string text = tarnmesh::features_text(model.features);
      features_->store(features_key, text);
    }
    // Shared ownership lets a render go on using its mesh after a later upload has pushed the
    // entry out of the list.
    auto entry = std::make_shared<Entry>();
    entry->ok = model.mesh_ok;
    entry->mesh = std::move(model.mesh);
    entry->error = std::move(model.mesh_error);
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace_front(key, entry);
    if (entries_.size() > kCachedModels) entries_.pop_back();
    return entry;
  }

 private:
  using Key = std::pair<std::size_t, std::size_t>;
  std::optional<tarnmesh::FeaturesCache> features_;  // touched under load_mutex_ only
  std::mutex load_mutex_;  // one upload is read at a time; a duplicate waits for it
  std::mutex mutex_;
  std::list<std::pair<Key, std::shared_ptr<const Entry>>> entries_;
};

// What the client asked for, apart from the model. The axis is held twice: the renderer uses the
// matrix, while ImageCache puts the name into its key.
struct RenderRequest {
  std::string up_axis;
  Mat3 orientation;
  int width = 320;
  int height = 240;
};

// The whole way from upload to PNG, used by the job worker and by the sync handler alike. A model
// that cannot be read and an image that cannot be encoded both come back as false with `error`
// set. Supersampling and background stay at the renderer's defaults.
bool render(ModelCache& cache, const std::string& body, std::size_t hash, const RenderRequest& req,
            std::vector<std::uint8_t>& png, std::string& error) {
  const auto entry = cache.get(body, hash);
  if (!entry->ok) {
    error = entry->error;
    return false;
  }
  tarnmesh::RenderOptions options;
  options.width = req.width;
  options.height = req.height;
  const tarnmesh::Image image = tarnmesh::render_iso(entry->mesh, req.orientation, options);
  return tarnmesh::encode_png(image, png, error);
}

// Finished images by upload content and request, for benchmarks that must
// measure the client rather than this machine's rasteriser.
class ImageCache {
 public:
  explicit ImageCache(std::size_t capacity) : capacity_(capacity) {}

  bool find(const std::string& body, std::size_t hash, const RenderRequest& req,
            std::vector<std::uint8_t>& png) {
    // Capacity 0 switches the cache off, and returning here saves building the key and taking the
    // lock.
    if (capacity_ == 0) return false;
    const std::string wanted = key(body, hash, req);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == wanted) {
        png = it->second;
        entries_.splice(entries_.begin(), entries_, it);
        return true;
      }
    }
    return false;
  }

  void keep(const std::string& body, std::size_t hash, const RenderRequest& req,
            const std::vector<std::uint8_t>& png) {
    if (capacity_ == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace_front(key(body, hash, req), png);
    if (entries_.size() > capacity_) entries_.pop_back();
  }

 private:
  static std::string key(const std::string& body, std::size_t hash, const RenderRequest& req) {
    // The orientation matrix is left out because up_axis determines it. At the default settings a
    // 1000-byte upload gets its hash followed by "/1000/asIs/320x240".
    return std::to_string(hash) + "/" + std::to_string(body.size()) +
           "/" + req.up_axis + "/" + std::to_string(req.width) + "x" + std::to_string(req.height);
  }
  std::size_t capacity_;
  std::mutex mutex_;
  std::list<std::pair<std::string, std::vector<std::uint8_t>>> entries_;
};

// One queued render. `status` goes from queued to running and then to complete or failed.
// `request` and `body` are filled in before the job is queued and afterwards used only by the
// worker, so it reads them without the lock; `status`, `error` and `png` are shared with lookup
// and change under the queue's mutex_.
struct Job {
  std::string id;
  RenderRequest request;
  std::string body;
  std::string status = "queued";
  std::string error;
  std::vector<std::uint8_t> png;
};

// Renders jobs one at a time on a single worker thread. submit puts a job into three containers
// under one lock: jobs_ finds it by id, order_ remembers its age for forget_old_jobs, and pending_
// holds it until the worker takes it. Clients see progress only through lookup, which copies the
// state out.
class JobQueue {
 public:
  JobQueue(ModelCache& cache, int delay_ms) : cache_(cache), delay_ms_(delay_ms) {
    std::random_device rd;
    // A random start to the ids, so that one handed out by an earlier run of the service is very
    // unlikely to match a job of this run.
    prefix_ = rd();
    // Started in the constructor's body, when the mutex, the condition variable and the containers
    // that work() uses have all been constructed.
    worker_ = std::thread([this] { work(); });
  }
  ~JobQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that the worker cannot miss it between testing its condition and
      // going to sleep. Jobs still pending are dropped, but join waits for the one in progress,
      // including its delay.
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  std::string submit(std::string body, RenderRequest request) {
    auto job = std::make_shared<Job>();
    char id[40];
    std::lock_guard<std::mutex> lock(mutex_);
    // The counter is padded to six digits, not cut to them: with prefix 0x1a2b the first id is
    // tm-00001a2b-000001. Even a 20-digit counter makes only 32 characters, which fits the buffer.
    std::snprintf(id, sizeof id, "tm-%08x-%06llu", prefix_, ++counter_);
    job->id = id;
    job->body = std::move(body);
    job->request = std::move(request);
    jobs_[job->id] = job;
    order_.push_back(job->id);
    pending_.push_back(job);
    forget_old_jobs();
    wake_.notify_one();
    return job->id;
  }

  // Copies what a poll or a result fetch needs; false for an unknown id.
  bool lookup(const std::string& id, std::string& status, std::string& error,
              std::vector<std::uint8_t>* png) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return false;
    status = it->second->status;
    error = it->second->error;
    if (png != nullptr) *png = it->second->png;
    return true;
  }

 private:
  // The caller must hold mutex_. Trimming stops at the first job that is still queued or running,
  // so an unfinished job keeps its id valid, and the number kept can exceed kKeptJobs until that
  // job is done.
  void forget_old_jobs() {
    while (order_.size() > kKeptJobs) {
      auto it = jobs_.find(order_.front());
      if (it != jobs_.end() && (it->second->status == "queued" || it->second->status == "running")) {
        break;
      }
      if (it != jobs_.end()) jobs_.erase(it);
      order_.pop_front();
    }
  }

  void work() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) return;
        job = pending_.front();
        pending_.pop_front();
      }
      // Slept without the lock and before the status changes, so polls are answered meanwhile and
      // report the job as queued.
      if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->status = "running";
      }
      std::vector<std::uint8_t> png;
      std::string error;
      // Rendering is the slow step and runs without the lock, so submit and lookup do not wait for
      // it. The results stay in locals until the lock is taken again.
      const bool ok =
          render(cache_, job->body, std::hash<std::string>{}(job->body), job->request, png, error);
      std::lock_guard<std::mutex> lock(mutex_);
      job->body.clear();
      // Finished jobs stay around for later fetches, so the upload's memory is given back here;
      // clear alone would keep the string's capacity.
      job->body.shrink_to_fit();
      if (ok) {
        job->png = std::move(png);
        job->status = "complete";
      } else {
        job->error = error;
        job->status = "failed";
      }
    }
  }

  ModelCache& cache_;
  int delay_ms_;
  unsigned prefix_ = 0;
  unsigned long long counter_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::deque<std::string> order_;
  std::deque<std::shared_ptr<Job>> pending_;
  std::thread worker_;
};

void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, {{"error", message}});
}

void send_png(httplib::Response& res, const std::vector<std::uint8_t>& png) {
  res.status = 200;
  res.set_content(std::string(png.begin(), png.end()), "image/png");
}

// Accepts plain decimal digits only: from_chars skips no spaces, and the test against `end` turns
// down trailing text, so "320" passes and "320px" fails. `value` may already be overwritten when
// the range check fails, so callers must not use it after false.
bool parse_side(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && value >= kMinSide && value <= kMaxSide;
}

// Fills `req` from the query; false with a message for the client otherwise.
bool parse_request(const httplib::Request& http, RenderRequest& req, std::string& message) {
  if (http.has_param("pose") && http.get_param_value("pose") != "iso") {
    message = "unsupported pose " + http.get_param_value("pose") + " (only iso)";
    return false;
  }
  if (http.has_param("kind") && http.get_param_value("kind") != "step") {
    message = "unsupported kind " + http.get_param_value("kind") + " (only step)";
    return false;
  }
  req.up_axis = http.has_param("upAxis") ? http.get_param_value("upAxis") : "asIs";
  const auto orientation = tarnmesh::orientation_for(req.up_axis);
  if (!orientation) {
    message = "unknown upAxis " + req.up_axis + " (asIs, zDown, yUp, yDown, xUp, xDown)";
    return false;
  }
  req.orientation = *orientation;
  // Both sides go through the same check, and the pointers write straight into `req`. A parameter
  // that is absent leaves the default of 320 or 240.
  for (auto [name, target] : {std::pair<const char*, int*>{"width", &req.width},
                              std::pair<const char*, int*>{"height", &req.height}}) {
    if (!http.has_param(name)) continue;
    if (!parse_side(http.get_param_value(name), *target)) {
      message = std::string(name) + " must be a whole number from " + std::to_string(kMinSide) +
                " to " + std::to_string(kMaxSide);
      return false;
    }
  }
  if (http.body.empty()) {
    message = "empty body: send the STEP file as the request body";
    return false;
  }
  return true;
}

bool write_port_file(const std::string& path, int port) {
  // Written aside and renamed, so a script polling for the file never reads
  // a half-written number.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << "\n";
    // Flushing here brings out a failed write while the stream can still be asked about it; its
    // destructor would close the file without reporting anything. The block ends before the
    // rename, so the file is closed by then.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"service-tarnmesh — render service for STEP thumbnails (offline stand-in)",
               "service-tarnmesh"};
  std::string host = "127.0.0.1";
  int port = 8765;
  std::string mode = "async";
  std::string port_file;
  int delay_ms = 0;
  bool quiet = false;
  app.add_option("--host", host, "Address to listen on")->capture_default_str();
  app.add_option("--port", port, "Port to listen on; 0 picks a free one")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--mode", mode,
                 "sync: answer each upload with the PNG (200); async: answer 202 with a job to "
                 "poll")
      ->capture_default_str()
      ->check(CLI::IsMember({"sync", "async"}));
  app.add_option("--port-file", port_file, "Write the listening port to this file once bound");
  app.add_option("--job-delay-ms", delay_ms, "Hold each async job queued this long (demos)")
      ->capture_default_str()
      ->check(CLI::Range(0, 600000));
  int request_delay_ms = 0;
  std::size_t cached_images = 0;
  std::size_t threads = 8;
  app.add_option("--request-delay-ms", request_delay_ms,
                 "Wait this long before answering each upload, like a far-away service "
                 "(benchmarks)")
      ->capture_default_str()
      ->check(CLI::Range(0, 600000));
  app.add_option("--cache-images", cached_images,
                 "Keep this many finished images and answer an identical upload from them "
                 "(benchmarks; 0 renders every upload)")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));
  app.add_option("--threads", threads, "Requests served at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  app.add_flag("-q,--quiet", quiet, "Do not log requests to standard error");
  std::string features_dir;
  bool no_features_cache = false;
  const std::optional<std::string> default_features_dir = tarnmesh::default_cache_dir();
  app.add_option("--features-cache", features_dir,
                 "Store the features of each model read into this directory, where `tarnmesh "
                 "features` finds them (default: " +
                     default_features_dir.value_or("none: neither XDG_CACHE_HOME nor HOME set") +
                     ", the converter's own; TARNMESH_CACHE_MAX_ENTRIES and "
                     "TARNMESH_CACHE_MAX_BYTES bound it)");
  app.add_flag("--no-features-cache", no_features_cache,
               "Measure nothing for the converter (also TARNMESH_NO_CACHE=1)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    // A help request ends with 0. Every other parse result becomes 2, which sets wrong usage apart
    // from the 1 returned below when the port or the port file fails.
    return code == 0 ? 0 : 2;
  }

  // Has to come before the JobQueue and the server, since both start threads.
  tarnmesh::init_occt();
  std::optional<tarnmesh::FeaturesCache> features_cache;
  if (!no_features_cache && !tarnmesh::cache_disabled_by_env()) {
    // Unusable, the default goes unmentioned like the converter's; a directory
    // asked for is worth a word.
    const bool asked = !features_dir.empty();
    // Done only after `asked` has been recorded, because from here on the directory no longer
    // tells whether the user named it.
    if (!asked) features_dir = default_features_dir.value_or("");
    features_cache = tarnmesh::FeaturesCache::open(features_dir, tarnmesh::cache_bounds_from_env());
    if (!features_cache && asked) {
      std::cerr << "service-tarnmesh: features cache " << features_dir
                << " is not usable (not a directory of yours closed to others); not caching\n";
    }
  }
  // Declared before `jobs` because the queue keeps a reference to it. Destruction runs in reverse,
  // so the worker is joined while the cache still exists.
  ModelCache cache(std::move(features_cache));
  std::unique_ptr<JobQueue> jobs;
  // A null `jobs` stands for sync mode; the handlers below test the pointer rather than the mode
  // string.
  if (mode == "async") jobs = std::make_unique<JobQueue>(cache, delay_ms);

  ImageCache images(cached_images);
  httplib::Server server;
  // The server takes ownership of the pool. In sync mode these threads do the rendering
  // themselves, while in async mode they only queue and answer.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // As large as vellix sends a model (its 1 GiB limit).
  server.set_payload_max_length(1024u * 1024 * 1024);
  if (!quiet) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::string line = "service-tarnmesh: " + req.method + " " + req.path;
      if (req.has_param("upAxis")) line += " upAxis=" + req.get_param_value("upAxis");
      if (req.has_header("X-Job-Name")) line += " [" + req.get_header_value("X-Job-Name") + "]";
      line += " -> " + std::to_string(res.status) + "\n";
      std::cerr << line << std::flush;
    });
  }

  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"status", "ok"}});
  });

  server.Post("/thumbnail", [&](const httplib::Request& http, httplib::Response& res) {
    RenderRequest req;
    std::string message;
    if (!parse_request(http, req, message)) return send_error(res, 400, message);
    if (request_delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(request_delay_ms));
    }
    // Async mode answers before the model has been looked at, so an unreadable one shows up later
    // as a failed job. Sync mode reports the same problem at once with 422.
    if (jobs) return send_json(res, 202, {{"job_id", jobs->submit(http.body, req)}});
    std::vector<std::uint8_t> png;
    const std::size_t hash = std::hash<std::string>{}(http.body);  // the whole upload, once
    if (images.find(http.body, hash, req, png)) return send_png(res, png);
    if (!render(cache, http.body, hash, req, png, message)) {
      return send_error(res, 422, "cannot render model: " + message);
    }
    // Reached only after a successful render, so errors do not enter the image cache.
    images.keep(http.body, hash, req, png);
    send_png(res, png);
  });

  // The id may not contain a slash, which keeps this pattern from matching the /result path
  // registered below. In sync mode there is no queue, and any id gets 404.
  server.Get(R"(/jobs/([^/]+))", [&](const httplib::Request& http, httplib::Response& res) {
    std::string status, error;
    if (!jobs || !jobs->lookup(http.matches[1], status, error, nullptr)) {
      return send_error(res, 404, "unknown job");
    }
    nlohmann::json body = {{"status", status}};
    if (status == "failed") body["error"] = error;
    send_json(res, 200, body);
  });

  server.Get(R"(/jobs/([^/]+)/result)", [&](const httplib::Request& http, httplib::Response& res) {
    std::string status, error;
    std::vector<std::uint8_t> png;
    if (!jobs || !jobs->lookup(http.matches[1], status, error, &png)) {
      return send_error(res, 404, "unknown job");
    }
    // Failed and unfinished jobs both answer 409. Only the unfinished one carries a `status`
    // field, by which a client can tell that polling on makes sense.
    if (status == "failed") return send_error(res, 409, "job failed: " + error);
    if (status != "complete") return send_json(res, 409, {{"error", "job not finished"}, {"status", status}});
    send_png(res, png);
  });

  int bound = port;
  // Binding is kept apart from listening so that the port is known, including one picked by the
  // system, and can go into the port file and the log line before the call that serves requests.
  if (port == 0) {
    bound = server.bind_to_any_port(host);
    if (bound < 0) bound = -1;
  } else if (!server.bind_to_port(host, port)) {
    bound = -1;
  }
  if (bound < 0) {
    std::cerr << "service-tarnmesh: cannot listen on " << host << ":" << port << "\n";
    return 1;
  }
  if (!port_file.empty() && !write_port_file(port_file, bound)) {
    std::cerr << "service-tarnmesh: cannot write port file " << port_file << "\n";
    return 1;
  }
  std::cerr << "service-tarnmesh: listening on http://" << host << ":" << bound << " (" << mode
            << " mode)\n"
            << std::flush;
  // Blocks for as long as the server runs.
  const bool ok = server.listen_after_bind();
  return ok ? 0 : 1;
}

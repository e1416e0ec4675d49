#include "tools/service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "tools/atomic_file.hpp"
#include "tools/build_config.hpp"
#include "tools/limits.hpp"
#include "tools/http.hpp"
#include "tools/job_answer.hpp"
#include "tools/utf8.hpp"

namespace fs = std::filesystem;

namespace vellix::tools {

namespace {

constexpr std::size_t copy_chunk = 8 * 1024;
constexpr const char* client_name = "vellix/tessling";

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The image as it arrives, through an AtomicFile: an interrupted, failed or
// oversized download never replaces a good image, and a link at the output's
// name is replaced, not written through.
class IncomingImage {
 public:
  explicit IncomingImage(fs::path output) : file_(std::move(output)) {}

  const std::optional<ErrorChain>& error() const { return error_; }

  bool write(std::string_view chunk) {
    if (!opened_ && !open()) return false;
    if (chunk.size() > max_image_bytes - std::min<std::uint64_t>(file_.size(), max_image_bytes)) {
      error_ = ErrorChain("image body exceeds the " + size_text(max_image_bytes) + " limit");
      return false;
    }
    if (auto done = file_.write(chunk); !done) {
      error_ = with_context(std::move(done).error(), "write " + output().string());
      return false;
    }
    return true;
  }

  // The body has ended: put the image in place (an empty body gives an empty file).
  Status finish() {
    if (!opened_ && !open()) return *error_;
    // Moving it into place is what makes the output file; a directory in
    // the way fails here.
    if (auto done = file_.commit(); !done) {
      error_ = with_context(std::move(done).error(), "create " + output().string());
      return *error_;
    }
    return {};
  }

  // The answer's body broke off, perhaps before its first byte: a failed
  // copy, unless the file could not even be made.
  ErrorChain broken_copy(ErrorChain transport) {
    if (!opened_ && !open()) return *error_;
    return with_context(std::move(transport), "write " + output().string());
  }

 private:
  const fs::path& output() const { return file_.destination(); }

  bool open() {
    if (auto made = file_.open(); !made) {
      error_ = with_context(std::move(made).error(), "create " + output().string());
      return false;
    }
    opened_ = true;
    return true;
  }

  AtomicFile file_;
  bool opened_ = false;
  std::optional<ErrorChain> error_;
};

// The reason part of "POST {url}: {reason}" and "GET job result: {reason}".
std::string status_reason(long status) { return "HTTP status " + std::to_string(status); }

ErrorChain with_reason(ErrorChain transport, const std::string& prefix) {
  std::string message = prefix + ": " + transport.message();
  return with_context(std::move(transport), std::move(message));
}

HttpRequest job_request(std::string url, const char* job_header, std::chrono::milliseconds limit) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = {{"X-Client", client_name}, {"X-Job-Name", job_header}};
  r.timeout = limit;
  r.same_origin_redirects = true;
  return r;
}

// One poll's verdict on the job: "complete", "failed", still running, or an
// answer too long to read.
enum class JobState { running, complete, failed, too_long };
struct PollAnswer {
  JobState state = JobState::running;
  std::string error;
};

PollAnswer poll_once(const std::string& url) {
  PollAnswer answer;
  std::string body;
  bool too_long = false;
  auto r = http_request(job_request(url, "poll", poll_time_limit), [&](std::string_view chunk) {
    if (chunk.size() > max_job_body_bytes - body.size()) {
      too_long = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  // Asking again would only fetch the same oversized answer until the polls
  // run out, and then blame the job's time.
  if (too_long) {
    answer.state = JobState::too_long;
    return answer;
  }
  // An unanswered poll, an error status or an unreadable body all mean "not yet".
  if (!r || r->status >= 400 || !is_valid_utf8(body)) return answer;
  auto doc = parse_json(body);
  if (!doc) return answer;
  const std::string* status = text_member(*doc, "status");
  if (status == nullptr) return answer;
  if (*status == "complete") {
    answer.state = JobState::complete;
  } else if (*status == "failed") {
    answer.state = JobState::failed;
    const std::string* error = text_member(*doc, "error");
    answer.error = error != nullptr ? *error : "unknown";
  }
  return answer;
}

Status fetch_result(const std::string& url, IncomingImage& image) {
  HttpRequest request = job_request(url, "result", result_time_limit);
  request.chunk_size = copy_chunk;
  request.want_body = [](long status) { return status < 400; };
  long answered = 0;
  request.on_headers = [&answered](long status) { answered = status; };
  auto r = http_request(request, [&image](std::string_view chunk) { return image.write(chunk); });
  if (image.error()) return *image.error();
  if (!r) {
    // A 3xx told here may have been a redirect whose next hop failed.
    if (answered >= 200 && answered < 300) return image.broken_copy(std::move(r).error());
    return with_reason(std::move(r).error(), "GET job result");
  }
  if (r->status >= 400) return ErrorChain("GET job result: " + status_reason(r->status));
  return image.finish();
}

}  // namespace

std::optional<std::string> service_url_override() {
  const char* env = std::getenv("TARNMESH_SERVICE_API");
  if (env != nullptr && is_valid_utf8(env)) return without_trailing_slashes(env);
  return std::nullopt;
}

std::string service_base_url() {
  if (auto url = service_url_override()) return *std::move(url);
  return without_trailing_slashes(build::default_service_url);
}

std::string service_health_url() {
  return without_trailing_slashes(build::default_service_url) + "/health";
}

Status render_via_service(const ThumbnailRequest& request, const PollPolicy& policy) {
  const std::string base = service_base_url();
  const std::string url = base + "/thumbnail?pose=iso&kind=step&upAxis=" + request.up_axis +
                          "&width=" + std::to_string(request.width) +
                          "&height=" + std::to_string(request.height);
  IncomingImage image(request.output_path);

  HttpRequest submit;
  submit.method = "POST";
  submit.url = url;
  submit.headers = {{"Content-Type", "application/step"},
                    {"X-Client", client_name},
                    {"X-Job-Name", request.job_name}};
  submit.body = request.body;
  submit.timeout = submit_time_limit;
  // The STEP body, and the job's answers, stay with the service.
  submit.same_origin_redirects = true;
  submit.chunk_size = copy_chunk;
  long status = 0;  // of the last answer whose headers arrived
  submit.on_headers = [&status](long s) { status = s; };
  submit.want_body = [](long s) { return s == 200 || s == 202; };
  std::string job_body;
  bool job_body_too_long = false;
  auto sent = http_request(submit, [&](std::string_view chunk) {
    if (status == 200) return image.write(chunk);
    if (chunk.size() > max_job_body_bytes - job_body.size()) {
      job_body_too_long = true;
      return false;
    }
    job_body.append(chunk);
    return true;
  });
  if (image.error()) return *image.error();
  if (job_body_too_long) {
    return ErrorChain("read 202 job body: longer than the " + size_text(max_job_body_bytes) +
                      " limit");
  }
  if (!sent) {
    if (status == 200) return image.broken_copy(std::move(sent).error());
    if (status == 202) return with_context(std::move(sent).error(), "read 202 job body");
    return with_reason(std::move(sent).error(), "POST " + url);
  }
  status = sent->status;
  if (status >= 400) return ErrorChain("POST " + url + ": " + status_reason(status));
  if (status == 200) return image.finish();
  if (status != 202) return ErrorChain("service returned HTTP " + std::to_string(status));

  auto id = job_id_from_body(job_body);
  if (!id) return std::move(id).error();
  const std::string job_id = *id;

  const std::string job_url = base + "/jobs/" + job_id;
  for (int poll = 0; poll < policy.max_polls; ++poll) {
    const PollAnswer answer = poll_once(job_url);
    if (answer.state == JobState::complete) return fetch_result(job_url + "/result", image);
    if (answer.state == JobState::failed) return ErrorChain("service job failed: " + answer.error);
    if (answer.state == JobState::too_long) {
      return ErrorChain("read job " + job_id + " poll answer: longer than the " +
                        size_text(max_job_body_bytes) + " limit");
    }
    if (policy.sleep) {
      policy.sleep(policy.pause);
    } else {
      std::this_thread::sleep_for(policy.pause);
    }
  }
  return ErrorChain("service job " + job_id + " timed out");
}

}  // namespace vellix::tools

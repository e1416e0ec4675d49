#include "tools/http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string>
#include <tuple>
#include <mutex>

namespace vellix::tools {

namespace {

// main() initialises libcurl too; tests and benchmarks reach this first, and
// a second curl_global_init is a counted no-op.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A header line curl would mangle or that would split the request: the name
// must be a token, the value must not hold a line break or a NUL.
bool header_is_valid(const HttpHeader& h) {
  if (h.name.empty()) return false;
  for (const unsigned char c : h.name) {
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  for (const char c : h.value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// "scheme://host:port" of a URL, the port spelled out; empty when it cannot be read.
std::string origin_of(CURLU* url) {
  std::string origin;
  char* part = nullptr;
  for (const auto& [which, flags, before] :
       {std::tuple{CURLUPART_SCHEME, 0u, ""}, std::tuple{CURLUPART_HOST, 0u, "://"},
        std::tuple{CURLUPART_PORT, static_cast<unsigned>(CURLU_DEFAULT_PORT), ":"}}) {
    if (curl_url_get(url, which, &part, flags) != CURLUE_OK) return {};
    origin += before;
    origin += part;
    curl_free(part);
  }
  return origin;
}

std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) origin = origin_of(u);
  curl_url_cleanup(u);
  return origin;
}

// Where a Location header leads from `base`, resolved as curl would; empty
// when it cannot be read.
std::string resolve_location(const char* base, const std::string& location, std::string& origin) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string resolved;
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    resolved = full;
    curl_free(full);
    origin = origin_of(u);
  }
  curl_url_cleanup(u);
  return resolved;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' ||
                        s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  }
  return true;
}

struct Transfer {
  CURL* handle = nullptr;
  std::string origin;  // of the request's own URL: redirects may not leave it
  std::string location;  // of the answer whose headers are arriving
  std::string refused_redirect;
  const HttpRequest* request = nullptr;
  const BodySink* sink = nullptr;
  bool decided = false;
  bool deliver = true;
  bool sink_stopped = false;
  bool header_block_open = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  // A block starts with its status line and ends with an empty line; trailer
  // lines after a chunked body have no status line and are not an answer.
  if (line.substr(0, 5) == "HTTP/") {
    t->header_block_open = true;
    t->location.clear();
    return n;
  }
  if (t->header_block_open && starts_with_nocase(line, "location:")) {
    t->location = trimmed(line.substr(9));
    return n;
  }
  if (!t->header_block_open || (line != "\r\n" && line != "\n")) return n;
  t->header_block_open = false;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  // A redirect is followed only within the origin the request was made to:
  // another host or port, or another scheme (a downgrade to plain http
  // above all), would receive what we send, body included.
  if (t->request->same_origin_redirects && status >= 300 && status < 400 &&
      !t->location.empty()) {
    const char* here = nullptr;
    curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &here);
    std::string origin;
    std::string next = resolve_location(here != nullptr ? here : "", t->location, origin);
    if (origin.empty() || origin != t->origin) {
      t->refused_redirect = next.empty() ? t->location : next;
      return 0;
    }
  }
  if (status < 200 || !t->request->on_headers) return n;
  try {
    t->request->on_headers(status);
  } catch (...) {
    t->sink_stopped = true;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Exceptions must not unwind through libcurl's C frames.
  try {
    if (!t->decided) {
      t->decided = true;
      if (t->request->want_body) {
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        t->deliver = t->request->want_body(status);
      }
    }
    if (!t->deliver || n == 0) return n;
    if (!(*t->sink)(std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
    return n;
  } catch (...) {
    t->sink_stopped = true;
    return 0;
  }
}

ErrorChain transport_error(CURLcode rc, const char* detail) {
  ErrorChain err(curl_easy_strerror(rc));
  if (detail[0] != '\0' && err.message() != detail) {
    return with_context(ErrorChain(detail), err.message());
  }
  return err;
}

}  // namespace

Result<HttpResponse> http_request(const HttpRequest& request, const BodySink& sink,
                                  HttpFailure* failure_kind) {
  ensure_curl_initialised();
  const auto fail = [&](ErrorChain e, HttpFailure kind) -> Result<HttpResponse> {
    if (failure_kind != nullptr) *failure_kind = kind;
    return e;
  };

  for (const HttpHeader& h : request.headers) {
    if (!header_is_valid(h)) {
      return fail(ErrorChain("invalid header " + h.name), HttpFailure::transport);
    }
  }

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return fail(ErrorChain("cannot set up an HTTP request"), HttpFailure::transport);
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto add_header = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  for (const HttpHeader& hd : request.headers) {
    // "Name:" with nothing after it tells curl to drop the header; "Name;"
    // is its spelling for a header sent with an empty value.
    const std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    if (!add_header(line)) return fail(ErrorChain("out of memory"), HttpFailure::transport);
  }

  const bool post = request.method == "POST";
  if (post) {
    // Without this curl waits up to a second for "100 Continue" on large bodies.
    if (!add_header("Expect:")) return fail(ErrorChain("out of memory"), HttpFailure::transport);
  } else if (request.method != "GET") {
    return fail(ErrorChain("unsupported HTTP method " + request.method), HttpFailure::transport);
  }

  Transfer transfer;
  transfer.handle = h;
  transfer.request = &request;
  transfer.sink = &sink;
  transfer.origin = origin_of(request.url);

  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only web addresses: a file:// or ftp:// URL would "succeed" with no HTTP
  // status at all, and a redirect must not lead anywhere else either.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  // A proxy's answer to CONNECT is not the server's.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.chunk_size != 0) {
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.chunk_size));
  }
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // A null pointer here would make curl read the body from standard input.
    static const char no_body[] = "";
    curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                     request.body.data() != nullptr ? request.body.data() : no_body);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode rc = curl_easy_perform(h);
  if (!transfer.refused_redirect.empty()) {
    return fail(ErrorChain("refused a redirect to another origin: " + transfer.refused_redirect),
                HttpFailure::transport);
  }
  if (transfer.sink_stopped) {
    return fail(ErrorChain("transfer stopped by the receiver"), HttpFailure::aborted);
  }
  if (rc != CURLE_OK) return fail(transport_error(rc, error_text), HttpFailure::transport);
  // libcurl takes a connection closed inside the headers for their end; the
  // answer was cut off, and its (missing) body must not pass for a whole one.
  if (transfer.header_block_open) {
    return fail(ErrorChain("connection closed inside the answer's headers"),
                HttpFailure::transport);
  }

  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

Result<HttpTextResponse> http_request_text(const HttpRequest& request) {
  HttpTextResponse out;
  auto r = http_request(request, [&out](std::string_view chunk) {
    out.body.append(chunk);
    return true;
  });
  if (!r) return std::move(r).error();
  out.status = r->status;
  return out;
}

}  // namespace vellix::tools

#pragma once
// The one place that sets up libcurl. Every HTTP request vellix makes (render
// service, health probe, skill download) goes through `http_request`.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/error.hpp"

namespace vellix::tools {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::string_view body;            // POST body, sent byte for byte
  std::chrono::milliseconds timeout{30000};  // the whole request, body included
  // Asked once, with the final status (after redirects), before that answer's
  // body reaches the sink; false reads the body and drops it. Empty: every
  // body goes to the sink. Not asked when the body is empty.
  std::function<bool(long status)> want_body;
  // Told the status of each answer as soon as its headers have all arrived,
  // redirects included, interim 1xx answers not. A failed request can then be
  // placed: before any answer, or inside the body of the last one told.
  std::function<void(long status)> on_headers;
  // Follow redirects only within the origin (scheme, host, port) of `url`;
  // any other is a transport failure "refused a redirect to another origin:
  // {url}". For requests whose body or answer must not go elsewhere.
  bool same_origin_redirects = false;
  // Largest chunk handed to the sink; 0 keeps libcurl's default (16 KiB).
  std::size_t chunk_size = 0;
};

// Receives the response body in chunks as it arrives. Return false to stop
// the transfer (the request then fails with `HttpFailure::aborted`).
using BodySink = std::function<bool(std::string_view chunk)>;

enum class HttpFailure {
  transport,  // no response: connection, DNS, TLS, time limit, bad URL
  aborted,    // the sink asked to stop
};

struct HttpResponse {
  long status = 0;  // final status after redirects; >= 400 is returned, not failed
};

// Sends the request, following redirects. A transport failure or a sink abort
// is an ErrorChain whose message is curl's own text (e.g. "Couldn't connect to
// server"); `failure_kind` tells which when given. Statuses of 400 and above are
// successful transports: callers decide what they mean.
Result<HttpResponse> http_request(const HttpRequest& request, const BodySink& sink,
                                  HttpFailure* failure_kind = nullptr);

// Convenience: the whole body in memory.
struct HttpTextResponse {
  long status = 0;
  std::string body;
};
Result<HttpTextResponse> http_request_text(const HttpRequest& request);

}  // namespace vellix::tools

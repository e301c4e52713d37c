// The dashboard's HTTP/1.1 requests: parsed from what a client has sent so far, within fixed bounds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::web {

struct HttpRequest {
  std::string method;                                        // as sent: "GET", "POST", ...
  std::string path;                                          // the target up to '?', still percent-encoded
  std::string query;                                         // after '?', or empty
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
  std::string body;
  bool keep_alive = true;  // HTTP/1.1 without "Connection: close"

  // The first header of that (lower-case) name, or nullptr.
  const std::string* header(std::string_view name) const;
  // The value of `name=` in the query (no percent-decoding: the dashboard's values are plain), or
  // nullopt when the query does not have it.
  std::optional<std::string> param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A response with the text `body` (a line ending is added) and the given status.
HttpResponse text_response(int status, std::string body);
// The response as it goes on the wire, with Content-Length and, unless `keep_alive`, "Connection: close".
std::string serialize(const HttpResponse& response, bool keep_alive);
const char* reason_phrase(int status);

struct ParsedRequest {
  enum class State { kIncomplete, kComplete, kBad };
  State state = State::kIncomplete;
  size_t used = 0;  // bytes of the buffer the request took (kComplete)
  HttpRequest request;
  HttpResponse refusal;  // kBad: what to answer before closing
};

// Bounds: a request's line and headers, and a body (the dashboard's requests have none).
constexpr size_t kMaxHead = size_t{8} * 1024;
constexpr size_t kMaxBody = size_t{4} * 1024;

// Reads the request at the start of `buffer`. A body comes only with Content-Length (a request
// with neither it nor Transfer-Encoding has none, RFC 9112 section 6.3), so a bodiless POST is
// complete as soon as its head is.
ParsedRequest parse_request(std::string_view buffer);

}  // namespace sim::web

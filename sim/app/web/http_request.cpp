// Parsing of the dashboard's HTTP/1.1 requests and writing of its responses.
#include "sim/app/web/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace sim::web {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
}

ParsedRequest bad(int status, std::string why) {
  ParsedRequest p;
  p.state = ParsedRequest::State::kBad;
  p.refusal = text_response(status, std::move(why));
  return p;
}

// "GET /path?query HTTP/1.1"
bool parse_request_line(std::string_view line, HttpRequest& r, bool& http11) {
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  const std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                         version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty() || target[0] != '/' || !printable(target) ||
      target.find(' ') != std::string_view::npos)
    return false;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  http11 = version == "HTTP/1.1";
  r.method = method;
  const size_t q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string_view::npos) r.query = target.substr(q + 1);
  return true;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

std::optional<std::string> HttpRequest::param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

HttpResponse text_response(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body) + "\n";
  return r;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string serialize(const HttpResponse& r, bool keep_alive) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) + "\r\n";
  out += "Content-Type: " + r.content_type + "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
  for (const auto& [name, value] : r.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (!keep_alive) out += "Connection: close\r\n";
  return out + "\r\n" + r.body;
}

ParsedRequest parse_request(std::string_view buffer) {
  const size_t head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string_view::npos) {
    if (buffer.size() > kMaxHead) return bad(431, "the request line and headers exceed 8 KiB");
    return {};
  }
  if (head_end + 4 > kMaxHead) return bad(431, "the request line and headers exceed 8 KiB");
  ParsedRequest p;
  HttpRequest& r = p.request;
  std::string_view head = buffer.substr(0, head_end + 2);
  const size_t line_end = head.find("\r\n");
  bool http11 = true;
  if (!parse_request_line(head.substr(0, line_end), r, http11))
    return bad(400, "malformed request line: expected METHOD /path HTTP/1.1");
  head.remove_prefix(line_end + 2);
  while (!head.empty()) {
    const size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) || !printable(line))
      return bad(400, "malformed header line: expected Name: value");
    if (r.headers.size() >= 64) return bad(431, "more than 64 header lines");
    r.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  if (r.header("transfer-encoding") != nullptr)
    return bad(501, "Transfer-Encoding is not accepted here: send a body with Content-Length (or none)");
  size_t length = 0;
  if (const std::string* cl = r.header("content-length")) {
    const auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), length);
    if (ec != std::errc() || end != cl->data() + cl->size() || cl->empty())
      return bad(400, "Content-Length must be a decimal byte count");
    if (length > kMaxBody) return bad(413, "a request body may have at most 4 KiB");
  }
  const size_t body_start = head_end + 4;
  if (buffer.size() - body_start < length) return {};
  r.body = buffer.substr(body_start, length);
  const std::string* connection = r.header("connection");
  const std::string conn = connection != nullptr ? lower(*connection) : std::string();
  r.keep_alive = http11 ? conn != "close" : conn == "keep-alive";
  if (http11 && r.header("host") == nullptr) return bad(400, "an HTTP/1.1 request needs a Host header");
  p.state = ParsedRequest::State::kComplete;
  p.used = body_start + length;
  return p;
}

}  // namespace sim::web

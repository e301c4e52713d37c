// libFuzzer harness of the dashboard's request handling: the input is what a client sends on one
// connection, "@T" in it standing for this run's token so that accepted controls are reached too.
// The bytes are parsed request by request as the server does, and each complete request is
// answered by the dashboard's routes (no sockets; work that would wait for the firmware is not
// run). After each request the harness checks:
// - the parser takes no more than it was given, and a refusal is one of 400, 413, 431 and 501;
// - the answer's status is one the dashboard gives, and written out it carries its body's length;
//   a JSON answer parses (nlohmann::json) and /state's has its token;
// - the board controls changed only for a POST /control/... with the right token whose Origin,
//   when present, is the dashboard's own and whose Host is a loopback name, and the pace stays 0
//   or within its limits.
// A broken invariant aborts with a message, so libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/input.h"
#include "sim/app/board_controls.h"
#include "sim/app/web/http_request.h"
#include "sim/app/web_dashboard.h"

namespace {

using sim::web::HttpRequest;
using sim::web::HttpResponse;
using sim::web::ParsedRequest;

[[noreturn]] void fail(const std::string& what, std::string_view context) {
  std::fprintf(stderr, "dashboard_fuzz: %s\n  request: %s\n", what.c_str(),
               fuzz::printable(context.substr(0, 400)).c_str());
  std::abort();
}

bool same(const sim::app::BoardControls::Status& a, const sim::app::BoardControls::Status& b) {
  return a.paused == b.paused && a.speed == b.speed && a.b1_pressed == b.b1_pressed && a.step_left == b.step_left;
}

bool own_page(const HttpRequest& r, const std::string& token) {
  const std::string* t = r.header("x-netlamp-token");
  const std::string* origin = r.header("origin");
  const std::string* host = r.header("host");
  return r.method == "POST" && t != nullptr && *t == token &&
         (origin == nullptr || *origin == "http://127.0.0.1:0" || *origin == "http://localhost:0") &&
         (host == nullptr || *host == "127.0.0.1:0" || *host == "localhost:0");
}

void check_answer(const HttpResponse& res, const HttpRequest& req, const std::string& token, std::string_view raw) {
  switch (res.status) {
    case 200:
    case 400:
    case 403:
    case 404:
    case 405:
    case 409:
    case 503: break;
    default: fail("unexpected status " + std::to_string(res.status), raw);
  }
  const std::string wire = sim::web::serialize(res, req.keep_alive);
  const std::string length = "\r\nContent-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (wire.find(length) == std::string::npos || wire.size() < res.body.size() ||
      wire.compare(wire.size() - res.body.size(), res.body.size(), res.body) != 0)
    fail("the answer does not carry its body's length", raw);
  if (res.content_type != "application/json") return;
  const nlohmann::json j = nlohmann::json::parse(res.body, nullptr, false);
  if (j.is_discarded()) fail("a JSON answer does not parse: " + res.body.substr(0, 200), raw);
  if (j.contains("token") && j["token"] != token) fail("/state names another token", raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sim::app::BoardControls controls(1.0);
  static sim::WebDashboard dashboard(sim::WebDashboard::Options{.module_port = 1, .controls = &controls});
  static bool published = [] {
    sim::WebDashboard::Snapshot s;
    s.console_new = "AT\r\r\n\r\nOK\r\n\x01\xff";
    s.module_up = true;
    dashboard.publish(s);
    return true;
  }();
  (void)published;
  controls.resume();
  controls.set_b1(false);
  controls.set_speed(1.0);

  std::string buffer(reinterpret_cast<const char*>(data), size);
  for (size_t at; (at = buffer.find("@T")) != std::string::npos;) buffer.replace(at, 2, dashboard.token());
  std::string_view rest = buffer;
  while (!rest.empty()) {
    const ParsedRequest p = sim::web::parse_request(rest);
    if (p.state == ParsedRequest::State::kIncomplete) break;
    if (p.state == ParsedRequest::State::kBad) {
      const int s = p.refusal.status;
      if (s != 400 && s != 413 && s != 431 && s != 501) fail("parser refusal " + std::to_string(s), rest);
      break;
    }
    if (p.used == 0 || p.used > rest.size()) fail("the parser took " + std::to_string(p.used) + " bytes", rest);
    const std::string_view raw = rest.substr(0, p.used);
    const auto before = controls.status();
    sim::WebDashboard::Answer answer = dashboard.answer(p.request);
    const auto after = controls.status();
    if (!same(before, after)) {
      if (!own_page(p.request, dashboard.token()) || p.request.path.rfind("/control/", 0) != 0)
        fail("the controls changed for a request that is not the page's", raw);
      if (after.speed != 0 && (after.speed < sim::app::BoardControls::kMinSpeed || after.speed > 1e6))
        fail("pace out of its limits: " + std::to_string(after.speed), raw);
    }
    if (const auto* res = std::get_if<HttpResponse>(&answer)) {
      check_answer(*res, p.request, dashboard.token(), raw);
    } else if (!own_page(p.request, dashboard.token()) || p.request.path.rfind("/effect/", 0) != 0) {
      fail("work for the firmware from a request that is not the page's effect", raw);
    }
    rest.remove_prefix(p.used);
  }
  return 0;
}

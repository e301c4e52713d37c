// The live dashboard's routes: the page, the board's state, console, panel, effects and controls.
#include "sim/app/web_dashboard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>

#include "sim/app/board_controls.h"
#include "sim/app/web/dashboard_page.h"
#include "sim/app/web/formats.h"
#include "sim/app/web/http_server.h"
#include "sim/app/web/module_client.h"

namespace sim {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kJson = "application/json";

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// What every answer carries: never cached, its type taken as given, never shown in another site's
// frame (a click on a hidden frame would press the page's buttons).
web::HttpResponse finish(web::HttpResponse r) {
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  return r;
}

const char* boolean(bool b) { return b ? "true" : "false"; }

web::HttpResponse json_response(int status, std::string json) {
  web::HttpResponse r;
  r.status = status;
  r.content_type = kJson;
  r.body = std::move(json);
  return r;
}

// 128 random bits as hex: what the page sends back with each control, which a page elsewhere
// can neither read (no CORS) nor send (a custom header needs a CORS preflight, which fails here).
std::string make_token() {
  std::random_device rd;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(rd()));
    token += part;
  }
  return token;
}

// A 16x16 green LED on black, so the browser's request for /favicon.ico is answered.
std::string make_favicon() {
  constexpr size_t kSide = 16;
  std::vector<uint16_t> pixels(kSide * kSide, 0x0000);
  for (size_t y = 0; y < kSide; ++y)
    for (size_t x = 0; x < kSide; ++x)
      // Twice the distance from the centre (7.5, 7.5), so it stays in whole numbers: radius 6.
      if (const int dx = 2 * static_cast<int>(x) - 15, dy = 2 * static_cast<int>(y) - 15; dx * dx + dy * dy <= 144)
        pixels[y * kSide + x] = 0x3F4D;
  return web::encode_png(pixels, 16, 16);
}

// The pace a control asks for: "max" (0, unpaced) or a positive number.
std::optional<double> parse_speed(const std::string& text) {
  if (text == "max") return 0.0;
  char* end = nullptr;
  const double x = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(x) || x <= 0) return std::nullopt;
  return x;
}

}  // namespace

WebDashboard::WebDashboard(const Options& options)
    : options_(options), token_(make_token()), favicon_(make_favicon()) {}

WebDashboard::~WebDashboard() { stop(); }

std::string WebDashboard::url() const {
  return "http://" + std::string(kHost) + ":" + std::to_string(bound_port_) + "/";
}

bool WebDashboard::start(std::string* error) {
  server_ = std::make_unique<web::HttpServer>([this](const web::HttpRequest& req) { return answer(req); },
                                              web::HttpServer::Limits{});
  std::string why;
  if (!server_->start(options_.port, why)) {
    *error = "cannot listen on " + std::string(kHost) + ":" + std::to_string(options_.port) + " for the dashboard (" +
             why + "; is the port in use?); choose another with --web-port";
    server_.reset();
    return false;
  }
  bound_port_ = server_->port();
  return true;
}

void WebDashboard::stop() {
  if (server_ == nullptr) return;
  stopping_ = true;
  server_->stop();
}

void WebDashboard::publish(const Snapshot& s) {
  if (!s.panel.empty() && s.panel.size() != kPanelPixels)
    throw std::invalid_argument("WebDashboard::publish: the panel image must be 240x320 RGB565 (" +
                                std::to_string(kPanelPixels) + " pixels), got " + std::to_string(s.panel.size()));
  std::lock_guard lock(mutex_);
  if (!s.panel.empty() && (state_.panel.empty() || !std::equal(s.panel.begin(), s.panel.end(), state_.panel.begin()))) {
    state_.panel.assign(s.panel.begin(), s.panel.end());
    ++state_.frame;
  }
  state_.led = s.led;
  state_.virtual_time = s.virtual_time;
  state_.speed = s.speed;
  state_.halted = s.halted;
  state_.halt_text = s.halt_text;
  state_.debugger_hold = s.debugger_hold;
  state_.module_up = s.module_up;
  state_.b1_pin_low = s.b1_pin_low;
  if (s.guest_log != nullptr) {
    state_.guest_errors = s.guest_log->kinds();
    state_.guest_error_total = s.guest_log->total();
    state_.guest_error_other_kinds = s.guest_log->other_kinds();
  }
  append_console(s.console_new, s.console_lost);
}

void WebDashboard::append_console(std::string_view bytes, uint64_t lost) {
  if (lost > 0) {  // a gap: the kept copy starts again after it
    state_.console_start += state_.console.size() + lost;
    state_.console.clear();
  }
  state_.console.append(bytes);
  // Trimmed in big steps, so the copying stays rare.
  if (state_.console.size() > 2 * kConsoleKeep) {
    size_t drop = state_.console.size() - kConsoleKeep;
    state_.console.erase(0, drop);
    state_.console_start += drop;
  }
}

Duration WebDashboard::virtual_time() const {
  std::lock_guard lock(mutex_);
  return state_.virtual_time;
}

bool WebDashboard::halted() const {
  std::lock_guard lock(mutex_);
  return state_.halted;
}

WebDashboard::Answer WebDashboard::answer(const web::HttpRequest& req) {
  if (!host_allowed(req)) {
    if (req.method == "POST") ++refused_;
    return finish(web::text_response(403, "this dashboard answers only to " + url()));
  }
  if (req.method == "POST") return answer_post(req);
  if (req.method != "GET")
    return finish(web::text_response(405, req.method + " is not served here: the dashboard takes GET and POST"));
  return finish(answer_get(req));
}

web::HttpResponse WebDashboard::answer_get(const web::HttpRequest& req) {
  if (req.path == "/") {
    web::HttpResponse page;
    page.content_type = "text/html; charset=utf-8";
    page.body = web::kDashboardPage;
    return page;
  }
  if (req.path == "/state") return serve_state();
  if (req.path == "/console") return serve_console(req);
  if (req.path == "/panel.png") return serve_panel();
  if (req.path == "/guest-errors") return serve_guest_errors();
  if (req.path == "/favicon.ico") {
    web::HttpResponse icon;
    icon.content_type = "image/png";
    icon.body = favicon_;
    return icon;
  }
  if (req.path.rfind("/effect/", 0) == 0 || req.path.rfind("/control/", 0) == 0)
    return web::text_response(405, req.path + " changes the board: send it as POST");
  return web::text_response(404, "no " + req.path +
                                     " here: GET /, /state, /console?from=N, /panel.png, /guest-errors; "
                                     "POST /effect/N, /control/... (docs/dashboard.md)");
}

// A page elsewhere could reach this port through a DNS name rebound to 127.0.0.1; its requests
// carry that name as Host, so only the loopback names are served.
bool WebDashboard::host_allowed(const web::HttpRequest& req) const {
  const std::string* host = req.header("host");
  if (host == nullptr) return true;  // HTTP/1.0 without Host: no browser sends that
  const std::string port = ":" + std::to_string(bound_port_);
  return *host == kHost + port || *host == "localhost" + port;
}

// A browser names the page a request comes from in Origin (on every POST, and on any request a
// script makes across origins); a form or a no-cors fetch from another page cannot set a custom
// header, and a fetch that does is stopped by its CORS preflight, which this server refuses.
std::string WebDashboard::refusal(const web::HttpRequest& req) const {
  const std::string port = ":" + std::to_string(bound_port_);
  if (const std::string* origin = req.header("origin")) {
    if (*origin != "http://" + std::string(kHost) + port && *origin != "http://localhost" + port)
      return "refused: this request comes from the page " + *origin + ", and only the dashboard's own page (" + url() +
             ") may change the board";
  }
  if (const std::string* site = req.header("sec-fetch-site");
      site != nullptr && *site != "same-origin" && *site != "none")
    return "refused: the browser says this request comes from another site (Sec-Fetch-Site: " + *site + ")";
  const std::string* token = req.header("x-netlamp-token");
  if (token == nullptr)
    return "refused: a request that changes the board needs the header X-Netlamp-Token with the token that "
           "GET /state gives (the dashboard's page sends it)";
  if (*token != token_) return "refused: X-Netlamp-Token does not match this run's token (GET /state gives it)";
  return {};
}

WebDashboard::Answer WebDashboard::answer_post(const web::HttpRequest& req) {
  const bool effect = req.path.rfind("/effect/", 0) == 0;
  const bool is_control = req.path.rfind("/control/", 0) == 0;
  if (!effect && !is_control)
    return finish(web::text_response(404, "no POST " + req.path + " here: POST /effect/1, /effect/2, /control/..."));
  if (std::string why = refusal(req); !why.empty()) {
    ++refused_;
    return finish(web::text_response(403, why));
  }
  if (!req.body.empty())
    return finish(web::text_response(400, "POST " + req.path + " takes no body; its arguments go in the query"));
  if (is_control) return finish(control(req.path.substr(std::string_view("/control/").size()), req));
  const std::string n = req.path.substr(std::string_view("/effect/").size());
  if ((n != "1" && n != "2") || !req.query.empty())
    return finish(web::text_response(400, "POST /effect/N takes N = 1 (LD2 on) or 2 (LD2 off) and no query; got POST " +
                                              req.path + (req.query.empty() ? "" : "?" + req.query)));
  {
    std::lock_guard lock(mutex_);
    if (!state_.module_up)
      return finish(
          json_response(409, "{\"complete\":false,\"answer\":\"\",\"error\":" +
                                 web::json_string("the firmware has not brought the WiFi module up yet "
                                                  "(about 18 s of virtual time after reset): press again then") +
                                 "}"));
  }
  return std::function<web::HttpResponse()>([this, effect_n = n[0] - '0'] { return finish(serve_effect(effect_n)); });
}

// POST /control/pause, /resume, /step?ms=N, /speed?x=X|max, /b1?pressed=1|0, /reset
web::HttpResponse WebDashboard::control(const std::string& what, const web::HttpRequest& req) {
  if (options_.controls == nullptr) return web::text_response(409, "this run of netlamp-sim has no board controls");
  app::BoardControls& c = *options_.controls;
  auto arg = [&](const char* name) { return req.param(name).value_or(""); };
  if (what == "pause") {
    c.pause();
  } else if (what == "resume") {
    c.resume();
  } else if (what == "step") {
    char* end = nullptr;
    const std::string ms = arg("ms");
    const double v = std::strtod(ms.c_str(), &end);
    const bool ok = !ms.empty() && *end == '\0' && std::isfinite(v) && v > 0 && v <= 60'000 &&
                    c.step(std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(v)));
    if (!ok) return web::text_response(400, "POST /control/step?ms=N steps N ms of virtual time, 0.001 to 60000");
  } else if (what == "speed") {
    const std::optional<double> x = parse_speed(arg("x"));
    if (!x || (*x != 0 && (*x < app::BoardControls::kMinSpeed || *x > options_.max_speed)) || !c.set_speed(*x))
      return web::text_response(400, "POST /control/speed?x=X takes X = max or a pace from 0.001 to " +
                                         fixed(options_.max_speed, 0) + " times real time");
  } else if (what == "reset") {
    if (!c.reset())
      return web::text_response(409,
                                "this back end cannot reset the board: the host build (--native) runs the "
                                "firmware's main on a thread that cannot start again; run the image instead");
  } else if (what == "b1") {
    const std::string p = arg("pressed");
    if (p != "1" && p != "0" && p != "true" && p != "false")
      return web::text_response(400, "POST /control/b1?pressed=1 presses B1, pressed=0 releases it");
    c.set_b1(p == "1" || p == "true");
  } else {
    return web::text_response(
        404, "no control " + what + ": pause, resume, step?ms=N, speed?x=X|max, b1?pressed=1|0, reset");
  }
  return serve_state();
}

web::HttpResponse WebDashboard::serve_state() {
  const app::BoardControls::Status c =
      options_.controls != nullptr ? options_.controls->status() : app::BoardControls::Status{};
  std::lock_guard lock(mutex_);
  const State& s = state_;
  std::string json =
      "{\"led\":" + std::string(boolean(s.led)) + ",\"virtual_time_s\":" + fixed(to_seconds(s.virtual_time), 6) +
      ",\"speed\":" + fixed(s.speed, 3) + ",\"console_length\":" + std::to_string(s.console_start + s.console.size()) +
      ",\"frame\":" + std::to_string(s.frame) + ",\"halted\":" + boolean(s.halted) +
      ",\"halt\":" + web::json_string(s.halt_text) + ",\"debugger_hold\":" + boolean(s.debugger_hold) +
      ",\"guest_errors\":" + std::to_string(s.guest_error_total) +
      ",\"module_port\":" + std::to_string(options_.module_port) + ",\"module_up\":" + boolean(s.module_up) +
      ",\"b1_pin_low\":" + boolean(s.b1_pin_low) + ",\"controls\":" + boolean(options_.controls != nullptr) +
      ",\"paused\":" + boolean(c.paused) + ",\"pace\":" + fixed(c.speed, 3) +
      ",\"step_left_s\":" + fixed(to_seconds(c.step_left), 6) + ",\"b1_pressed\":" + boolean(c.b1_pressed) +
      ",\"can_reset\":" + boolean(options_.controls != nullptr && options_.controls->can_reset()) +
      ",\"resets\":" + std::to_string(c.resets) + ",\"refused\":" + std::to_string(refused_) +
      ",\"token\":" + web::json_string(token_) + "}";
  return json_response(200, json);
}

// Offsets count every byte since the start; bytes before `start` have been dropped.
web::HttpResponse WebDashboard::serve_console(const web::HttpRequest& req) {
  std::string from_text = req.param("from").value_or("0");
  char* end = nullptr;
  uint64_t from = std::strtoull(from_text.c_str(), &end, 10);
  if (from_text.empty() || *end != '\0' || from_text[0] == '-') {
    return web::text_response(400, "from must be a byte offset into the console log, e.g. /console?from=0");
  }
  std::string slice;
  uint64_t start = 0, stop = 0;
  {
    std::lock_guard lock(mutex_);
    stop = state_.console_start + state_.console.size();
    start = std::clamp(from, state_.console_start, stop);
    slice = state_.console.substr(start - state_.console_start);
  }
  return json_response(200, "{\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(stop) +
                                ",\"text\":" + web::json_string(slice) + "}");
}

// Each kind with its first entry, its count and when it first and last happened.
web::HttpResponse WebDashboard::serve_guest_errors() {
  std::lock_guard lock(mutex_);
  std::string json = "{\"total\":" + std::to_string(state_.guest_error_total) +
                     ",\"other_kinds\":" + std::to_string(state_.guest_error_other_kinds) + ",\"kinds\":[";
  for (size_t i = 0; i < state_.guest_errors.size(); ++i) {
    const GuestLog::Kind& k = state_.guest_errors[i];
    json += std::string(i == 0 ? "" : ",") + "{\"text\":" + web::json_string(k.first) +
            ",\"count\":" + std::to_string(k.count) + ",\"first_s\":" + fixed(to_seconds(k.first_at), 6) +
            ",\"last_s\":" + fixed(to_seconds(k.last_at), 6) + "}";
  }
  return json_response(200, json + "]}");
}

web::HttpResponse WebDashboard::serve_panel() {
  std::lock_guard png_lock(png_mutex_);
  uint64_t frame = 0;
  std::vector<uint16_t> pixels;
  {
    std::lock_guard lock(mutex_);
    frame = state_.frame;
    if (frame != png_cache_.frame) pixels = state_.panel;
  }
  if (frame == 0) {
    return web::text_response(503, "the simulation has not shown a panel image yet");
  }
  if (frame != png_cache_.frame) {
    png_cache_.png = web::encode_png(pixels, kPanelWidth, kPanelHeight);
    png_cache_.frame = frame;
  }
  web::HttpResponse res;
  res.content_type = "image/png";
  res.body = png_cache_.png;
  res.headers.emplace_back("X-Frame", std::to_string(frame));
  return res;
}

web::HttpResponse WebDashboard::serve_effect(int effect) {
  const Duration started = virtual_time();
  const auto wall_started = std::chrono::steady_clock::now();
  auto give_up = [&]() -> std::string {
    if (stopping_) return "the dashboard is shutting down";
    if (halted()) return "the firmware halted before it answered";
    if (virtual_time() - started >= options_.answer_limit)
      return "no complete answer within " + fixed(to_seconds(options_.answer_limit), 0) +
             " s of virtual time. The firmware answers about 2 to 3 s after a request it finds idle, "
             "and about 6.5 s later for each request that waits before it; one that waits behind "
             "more than the module's five links can hold is not taken. Press again.";
    if (std::chrono::steady_clock::now() - wall_started >= options_.answer_wall_cap)
      return "no answer within " + std::to_string(options_.answer_wall_cap.count() / 1000) + " s of wall time: " +
             (options_.controls != nullptr && options_.controls->status().paused
                  ? "the board is paused (resume it, or step, for the firmware to answer)"
                  : "the simulation seems to stand still");
    return {};
  };
  web::ModuleAnswer answer =
      web::ask_module(options_.module_port, web::effect_request(effect, options_.module_port), give_up);
  return json_response(answer.complete ? 200 : 502, "{\"complete\":" + std::string(boolean(answer.complete)) +
                                                        ",\"answer\":" + web::json_string(answer.text) +
                                                        ",\"error\":" + web::json_string(answer.error) + "}");
}

}  // namespace sim

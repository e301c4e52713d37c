// The live dashboard's HTTP server (cpp-httplib): the page, the board's state, console, panel, effects.
#include "sim/app/web_dashboard.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "sim/app/web/dashboard_page.h"
#include "sim/app/web/formats.h"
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

void no_store(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
}

}  // namespace

WebDashboard::WebDashboard(Options options) : options_(options) {}

WebDashboard::~WebDashboard() { stop(); }

std::string WebDashboard::url() const {
  return "http://" + std::string(kHost) + ":" + std::to_string(bound_port_) + "/";
}

bool WebDashboard::start(std::string* error) {
  server_ = std::make_unique<httplib::Server>();
  add_routes();
  // Browsers keep their polling connections open; a short keep-alive lets stop() end promptly.
  server_->set_keep_alive_timeout(1);
  // httplib's default sets SO_REUSEPORT, which would let a second netlamp-sim share the port and
  // take half of the page's requests; SO_REUSEADDR alone only allows a quick restart.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (options_.port == 0) bound_port_ = server_->bind_to_any_port(kHost);
  else bound_port_ = server_->bind_to_port(kHost, options_.port) ? options_.port : -1;
  if (bound_port_ <= 0) {
    *error = "cannot listen on " + std::string(kHost) + ":" + std::to_string(options_.port) +
             " for the dashboard (is the port in use?); choose another with --web-port";
    server_.reset();
    return false;
  }
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listening_done_ = true;
  });
  return true;
}

void WebDashboard::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // httplib's stop() only takes effect once the listener runs.
  while (!server_->is_running() && !listening_done_) std::this_thread::yield();
  server_->stop();
  thread_.join();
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

void WebDashboard::add_routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    no_store(res);
    if (host_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("this dashboard answers only to " + url() + "\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(web::kDashboardPage, "text/html; charset=utf-8");
  });
  server_->Get("/state", [this](const httplib::Request&, httplib::Response& res) { serve_state(res); });
  server_->Get("/console", [this](const httplib::Request& req, httplib::Response& res) { serve_console(req, res); });
  server_->Get("/panel.png", [this](const httplib::Request&, httplib::Response& res) { serve_panel(res); });
  server_->Get("/guest-errors", [this](const httplib::Request&, httplib::Response& res) { serve_guest_errors(res); });
  server_->Post(R"(/effect/([12]))", [this](const httplib::Request& req, httplib::Response& res) {
    serve_effect(req.matches[1].str()[0] - '0', res);
  });
}

// A page elsewhere could reach this port through a DNS name rebound to 127.0.0.1; its requests
// carry that name as Host, so only the loopback names are served.
bool WebDashboard::host_allowed(const httplib::Request& req) const {
  if (!req.has_header("Host")) return true;
  std::string host = req.get_header_value("Host");
  std::string port = ":" + std::to_string(bound_port_);
  return host == kHost + port || host == "localhost" + port;
}

void WebDashboard::serve_state(httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const State& s = state_;
  std::string json = "{\"led\":" + std::string(s.led ? "true" : "false") +
                     ",\"virtual_time_s\":" + fixed(to_seconds(s.virtual_time), 6) + ",\"speed\":" + fixed(s.speed, 3) +
                     ",\"console_length\":" + std::to_string(s.console_start + s.console.size()) +
                     ",\"frame\":" + std::to_string(s.frame) + ",\"halted\":" + (s.halted ? "true" : "false") +
                     ",\"halt\":" + web::json_string(s.halt_text) +
                     ",\"debugger_hold\":" + (s.debugger_hold ? "true" : "false") +
                     ",\"guest_errors\":" + std::to_string(s.guest_error_total) +
                     ",\"module_port\":" + std::to_string(options_.module_port) + "}";
  res.set_content(json, kJson);
}

// Offsets count every byte since the start; bytes before `start` have been dropped.
void WebDashboard::serve_console(const httplib::Request& req, httplib::Response& res) {
  std::string from_text = req.has_param("from") ? req.get_param_value("from") : "0";
  char* end = nullptr;
  uint64_t from = std::strtoull(from_text.c_str(), &end, 10);
  if (from_text.empty() || *end != '\0' || from_text[0] == '-') {
    res.status = 400;
    res.set_content("from must be a byte offset into the console log, e.g. /console?from=0\n", "text/plain");
    return;
  }
  std::string slice;
  uint64_t start = 0, stop = 0;
  {
    std::lock_guard lock(mutex_);
    stop = state_.console_start + state_.console.size();
    start = std::clamp(from, state_.console_start, stop);
    slice = state_.console.substr(start - state_.console_start);
  }
  res.set_content("{\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(stop) +
                      ",\"text\":" + web::json_string(slice) + "}",
                  kJson);
}

// Each kind with its first entry, its count and when it first and last happened.
void WebDashboard::serve_guest_errors(httplib::Response& res) {
  std::lock_guard lock(mutex_);
  std::string json = "{\"total\":" + std::to_string(state_.guest_error_total) +
                     ",\"other_kinds\":" + std::to_string(state_.guest_error_other_kinds) + ",\"kinds\":[";
  for (size_t i = 0; i < state_.guest_errors.size(); ++i) {
    const GuestLog::Kind& k = state_.guest_errors[i];
    json += std::string(i == 0 ? "" : ",") + "{\"text\":" + web::json_string(k.first) +
            ",\"count\":" + std::to_string(k.count) + ",\"first_s\":" + fixed(to_seconds(k.first_at), 6) +
            ",\"last_s\":" + fixed(to_seconds(k.last_at), 6) + "}";
  }
  res.set_content(json + "]}", kJson);
}

void WebDashboard::serve_panel(httplib::Response& res) {
  std::lock_guard png_lock(png_mutex_);
  uint64_t frame = 0;
  std::vector<uint16_t> pixels;
  {
    std::lock_guard lock(mutex_);
    frame = state_.frame;
    if (frame != png_cache_.frame) pixels = state_.panel;
  }
  if (frame == 0) {
    res.status = 503;
    res.set_content("the simulation has not shown a panel image yet\n", "text/plain");
    return;
  }
  if (frame != png_cache_.frame) {
    png_cache_.png = web::encode_png(pixels, kPanelWidth, kPanelHeight);
    png_cache_.frame = frame;
  }
  res.set_header("X-Frame", std::to_string(frame));
  res.set_content(png_cache_.png, "image/png");
}

void WebDashboard::serve_effect(int effect, httplib::Response& res) {
  const Duration started = virtual_time();
  const auto wall_started = std::chrono::steady_clock::now();
  auto give_up = [&]() -> std::string {
    if (stopping_) return "the dashboard is shutting down";
    if (halted()) return "the firmware halted before it answered";
    if (virtual_time() - started >= options_.answer_limit)
      return "no complete answer within " + fixed(to_seconds(options_.answer_limit), 0) +
             " s of virtual time. The firmware answers about 3 s after a request once its 18 s "
             "module bring-up is over; as on the board, it misses a request that arrives while it "
             "is busy or across the end of one of its 1 s receive windows. Press again.";
    if (std::chrono::steady_clock::now() - wall_started >= options_.answer_wall_cap)
      return "no answer within " + std::to_string(options_.answer_wall_cap.count() / 1000) +
             " s of wall time: the simulation seems to stand still";
    return {};
  };
  web::ModuleAnswer answer =
      web::ask_module(options_.module_port, web::effect_request(effect, options_.module_port), give_up);
  res.status = answer.complete ? 200 : 502;
  res.set_content("{\"complete\":" + std::string(answer.complete ? "true" : "false") + ",\"answer\":" +
                      web::json_string(answer.text) + ",\"error\":" + web::json_string(answer.error) + "}",
                  kJson);
}

}  // namespace sim

// Live dashboard of the virtual board: an HTTP server on 127.0.0.1 that serves the latest snapshot
// and takes the user's controls (effect requests, pause, step, pace, B1) from its own page only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <functional>
#include <variant>
#include <vector>

#include "sim/core/guest_log.h"
#include "sim/core/time.h"

#include "sim/app/web/http_request.h"

namespace sim::app {
class BoardControls;
}

namespace sim::web {
class HttpServer;
}

namespace sim {

// The simulation thread hands snapshots over with publish(); the server thread answers the browser
// from the latest one only, so a page that polls slowly never slows the simulation down, and a
// simulation that stalls leaves the page showing its last state.
class WebDashboard {
 public:
  static constexpr int kPanelWidth = 240;
  static constexpr int kPanelHeight = 320;
  static constexpr size_t kPanelPixels = size_t{kPanelWidth} * kPanelHeight;
  // The console log kept for the page; older bytes are dropped and reported as such.
  static constexpr size_t kConsoleKeep = size_t{1} << 20;

  struct Options {
    int port = 0;         // 0: any free port (tests); port() tells which
    int module_port = 0;  // where netlamp-sim bridges the module's TCP server
    // How long an effect request waits for the firmware's answer. The firmware answers about 3 s
    // of virtual time after a request, and a request made at power-up waits for the 18 s module
    // bring-up, so the wait is counted in virtual time, with a wall-clock cap for a simulation
    // that stalls.
    Duration answer_limit = seconds(60);  // five requests in turn, about 6.5 s each, and margin
    std::chrono::milliseconds answer_wall_cap{120'000};
    // Pause, step, pace and B1; null: the dashboard only watches and sends effect requests.
    app::BoardControls* controls = nullptr;
    double max_speed = 1e6;  // the fastest paced --speed the run loop takes
  };

  struct Snapshot {
    // The panel as a viewer sees it, RGB565 row by row from the top (kPanelPixels, as
    // St7789::viewer_image() gives it); empty keeps the last image.
    std::span<const uint16_t> panel;
    bool led = false;
    std::string_view console_new;  // console bytes since the previous publish
    uint64_t console_lost = 0;     // bytes before console_new that fell out of the board's log unsent
    Duration virtual_time{};
    double speed = 0;  // virtual seconds per wall second
    bool halted = false;
    std::string_view halt_text;
    bool debugger_hold = false;  // a debugger holds the core (--gdb): virtual time stands still
    bool module_up = false;      // the module's TCP server accepts connections (the bring-up is over)
    bool b1_pin_low = false;     // PC13 as the button drives it: low while B1 is pressed
    // The guest-error log; null keeps the last list (the log only grows, so a snapshot need
    // carry it only when its total has changed).
    const GuestLog* guest_log = nullptr;
  };

  explicit WebDashboard(const Options& options);
  ~WebDashboard();
  WebDashboard(const WebDashboard&) = delete;
  WebDashboard& operator=(const WebDashboard&) = delete;

  // Binds 127.0.0.1:port and starts serving on a thread of its own. False with `error` set when
  // the port cannot be had.
  bool start(std::string* error);
  void stop();
  int port() const { return bound_port_; }
  std::string url() const;
  // What a state-changing request must carry in its X-Netlamp-Token header (GET /state tells it).
  const std::string& token() const { return token_; }

  // The answer to one request, as the server thread gives it (also what the fuzz harness drives);
  // a request that waits for the firmware comes as work to run off that thread.
  using Answer = std::variant<web::HttpResponse, std::function<web::HttpResponse()>>;
  Answer answer(const web::HttpRequest& req);

  // Called by the simulation thread, every slice or so. Copies what it needs.
  void publish(const Snapshot& snapshot);

 private:
  struct State {
    std::vector<uint16_t> panel;
    uint64_t frame = 0;  // counts panel changes
    bool led = false;
    Duration virtual_time{};
    double speed = 0;
    bool halted = false;
    std::string halt_text;
    bool debugger_hold = false;
    bool module_up = false;
    bool b1_pin_low = false;
    std::string console;                       // the kept tail of the log
    uint64_t console_start = 0;                // log offset of console[0]
    std::vector<GuestLog::Kind> guest_errors;  // by kind, at most GuestLog::kMaxKinds
    uint64_t guest_error_total = 0;
    uint64_t guest_error_other_kinds = 0;
  };
  struct PngCache {
    uint64_t frame = UINT64_MAX;
    std::string png;
  };

  bool host_allowed(const web::HttpRequest& req) const;
  // Why a request that changes state is refused (403), or empty: it comes from this dashboard's page.
  std::string refusal(const web::HttpRequest& req) const;
  web::HttpResponse answer_get(const web::HttpRequest& req);
  Answer answer_post(const web::HttpRequest& req);
  web::HttpResponse control(const std::string& what, const web::HttpRequest& req);
  web::HttpResponse serve_state();
  web::HttpResponse serve_console(const web::HttpRequest& req);
  web::HttpResponse serve_panel();
  web::HttpResponse serve_guest_errors();
  web::HttpResponse serve_effect(int effect);
  void append_console(std::string_view bytes, uint64_t lost);
  // Virtual time and halt state, read by the effect requests while they wait.
  Duration virtual_time() const;
  bool halted() const;

  Options options_;
  std::unique_ptr<web::HttpServer> server_;
  std::atomic<bool> stopping_{false};
  int bound_port_ = 0;
  std::string token_;
  std::string favicon_;
  std::atomic<uint64_t> refused_{0};  // state-changing requests refused (403), shown in /state

  mutable std::mutex mutex_;
  State state_;
  std::mutex png_mutex_;
  PngCache png_cache_;
};

}  // namespace sim

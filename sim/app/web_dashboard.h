// Live dashboard of the virtual board: an HTTP server on 127.0.0.1 that serves the latest snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/core/guest_log.h"
#include "sim/core/time.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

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
    Duration answer_limit = seconds(30);
    std::chrono::milliseconds answer_wall_cap{120'000};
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
    // The guest-error log; null keeps the last list (the log only grows, so a snapshot need
    // carry it only when its total has changed).
    const GuestLog* guest_log = nullptr;
  };

  explicit WebDashboard(Options options);
  ~WebDashboard();
  WebDashboard(const WebDashboard&) = delete;
  WebDashboard& operator=(const WebDashboard&) = delete;

  // Binds 127.0.0.1:port and starts serving on a thread of its own. False with `error` set when
  // the port cannot be had.
  bool start(std::string* error);
  void stop();
  int port() const { return bound_port_; }
  std::string url() const;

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

  void add_routes();
  bool host_allowed(const httplib::Request& req) const;
  void serve_state(httplib::Response& res);
  void serve_console(const httplib::Request& req, httplib::Response& res);
  void serve_panel(httplib::Response& res);
  void serve_guest_errors(httplib::Response& res);
  void serve_effect(int effect, httplib::Response& res);
  void append_console(std::string_view bytes, uint64_t lost);
  // Virtual time and halt state, read by the effect requests while they wait.
  Duration virtual_time() const;
  bool halted() const;

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listening_done_{false};
  std::atomic<bool> stopping_{false};
  int bound_port_ = 0;

  mutable std::mutex mutex_;
  State state_;
  std::mutex png_mutex_;
  PngCache png_cache_;
};

}  // namespace sim

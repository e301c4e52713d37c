// netlamp-sim's --web-port attachment: feeds the live dashboard from the running board.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <utility>

#include "sim/app/attachment.h"
#include "sim/app/board_controls.h"
#include "sim/app/web_dashboard.h"
#include "sim/devices/st7789.h"

namespace sim::app {

class WebView : public Attachment {
 public:
  // Starts the dashboard on 127.0.0.1:web_port (0: a free port), for a module whose server is
  // bridged to 127.0.0.1:module_port, and prints its address on standard error. Shows ctx.panel
  // when there is one. On a port that cannot be had, sets `error`.
  WebView(const RunContext& ctx, int web_port, int module_port, std::string& error);

  void tick(Duration now) override;
  void held(Duration now) override;
  void stop() override;
  // The page's pause, step, pace and B1, which the run loop applies.
  BoardControls* controls() override { return &controls_; }
  const WebDashboard& dashboard() const { return dashboard_; }

 private:
  // The page polls four times a second, so a fresh snapshot every 50 ms of wall time is plenty;
  // taking one every 10 ms slice would only cost the simulation time.
  static constexpr std::chrono::milliseconds kPublishEvery{50};
  // Speed is measured over about the last second, so it follows changes but does not jitter.
  static constexpr std::chrono::milliseconds kSpeedWindow{1000};

  void publish(Duration now);
  double measure_speed(Duration now, std::chrono::steady_clock::time_point wall);

  Board& board_;
  Backend& backend_;
  const St7789* panel_;
  const Esp8266* module_;
  BoardControls controls_;  // before dashboard_, which uses it
  WebDashboard dashboard_;
  uint64_t console_sent_ = 0;       // log position of the next console byte to hand over
  bool held_ = false;               // a debugger or the controls' pause holds the core
  uint64_t guest_errors_sent_ = 0;  // the guest log's total at the last publish
  std::chrono::steady_clock::time_point last_publish_{};
  std::deque<std::pair<std::chrono::steady_clock::time_point, Duration>> samples_;
};

}  // namespace sim::app

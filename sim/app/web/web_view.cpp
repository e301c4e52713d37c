// netlamp-sim's live dashboard attachment.
#include "sim/app/web/web_view.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sim::app {
namespace {

std::string halt_text(const Halt& h) {
  char pc[64];
  std::snprintf(pc, sizeof pc, " at pc 0x%08X", h.pc);
  std::string text = to_string(h.reason) + std::string(pc);
  if (!h.function.empty()) text += " in " + h.function;
  if (!h.text.empty()) text += ": " + h.text;
  return text;
}

}  // namespace

WebView::WebView(const RunContext& ctx, int web_port, int module_port, std::string& error)
    : board_(ctx.board),
      backend_(ctx.backend),
      panel_(ctx.panel),
      module_(ctx.module),
      controls_(ctx.options.speed),
      dashboard_(WebDashboard::Options{
          .port = web_port, .module_port = module_port, .controls = &controls_, .max_speed = kMaxSpeed}) {
  if (!dashboard_.start(&error)) return;
  publish(board_.clock().now());
  std::fprintf(stderr, "dashboard: %s\n", dashboard_.url().c_str());
}

void WebView::tick(Duration now) {
  held_ = false;
  if (std::chrono::steady_clock::now() - last_publish_ >= kPublishEvery || backend_.halted()) publish(now);
}

void WebView::held(Duration now) {
  const bool was_held = std::exchange(held_, true);
  if (!was_held || std::chrono::steady_clock::now() - last_publish_ >= kPublishEvery) publish(now);
}

void WebView::stop() { publish(board_.clock().now()); }

void WebView::publish(Duration now) {
  const auto wall = std::chrono::steady_clock::now();
  last_publish_ = wall;
  const Console& console = board_.console();
  Rgb565Image image;
  if (panel_ != nullptr) image = panel_->viewer_image();
  WebDashboard::Snapshot s;
  s.panel = image.pixels;
  s.led = board_.led().on();
  s.console_new = console.since(console_sent_);
  s.console_lost = console.start() > console_sent_ ? console.start() - console_sent_ : 0;
  s.virtual_time = now;
  s.speed = measure_speed(now, wall);
  s.halted = backend_.halted();
  const std::string halt = s.halted ? halt_text(backend_.halt()) : std::string();
  s.halt_text = halt;
  // A hold the controls did not make is the debugger's.
  s.debugger_hold = held_ && !controls_.status().paused;
  s.module_up = module_ != nullptr && module_->accepting();
  s.b1_pin_low = !board_.gpio('C').pad_level(Board::kButtonPin);
  const GuestLog& log = board_.guest_log();
  if (log.total() != guest_errors_sent_) s.guest_log = &log;
  dashboard_.publish(s);
  console_sent_ = console.total();
  guest_errors_sent_ = log.total();
}

double WebView::measure_speed(Duration now, std::chrono::steady_clock::time_point wall) {
  samples_.emplace_back(wall, now);
  while (samples_.size() > 2 && wall - samples_[1].first >= kSpeedWindow) samples_.pop_front();
  const double wall_s = std::chrono::duration<double>(wall - samples_.front().first).count();
  return wall_s > 0 ? to_seconds(now - samples_.front().second) / wall_s : 0.0;
}

}  // namespace sim::app

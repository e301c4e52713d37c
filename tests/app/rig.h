// Test rig for the application: the board, the ESP8266 model, the panel and either back end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/backends.h"
#include "common/http_clients.h"
#include "main.h"  // the application module's operations and buffers
#include "sim/backend/host/host_backend.h"
#include "sim/board/board.h"
#include "sim/devices/esp8266.h"
#include "sim/devices/st7789.h"

namespace app_test {

using sim::Duration;
using sim::milliseconds;
using sim::seconds;
using sim::test::Kind;

inline constexpr std::string_view kCmdStart = "\r\n<-------- START response to sendCommandToWiFi() -------->\r\n";
inline constexpr std::string_view kCmdEnd = "\r\n>-------- END response to sendCommandToWiFi() --------<\r\n";
inline constexpr std::string_view kSumCmd = "\r\n================== Sent AT Cmd =================\r\n";
inline constexpr std::string_view kSumResponse = "\r\n=============== Sent HTTP response =============\r\n";
inline constexpr std::string_view kSumEnd = "\r\n================================================\r\n";

using sim::test::chromium_get;
using sim::test::curl_get;
using sim::test::http_response;

// For a custom entry: the start-up that the UART operations need (HAL, clock, both UARTs as
// main sets them up), without the display and the bring-up.
void init_links();

class Rig {
 public:
  // The firmware's main on the back end of `kind`.
  explicit Rig(Kind kind = Kind::kHost, bool with_module = true);
  // `entry` on the host back end's firmware thread (a test entry that calls firmware functions).
  Rig(bool with_module, std::function<void()> entry);

  sim::Board board;
  sim::Esp8266 module{board.clock(), &board.usart1()};
  sim::St7789 panel{board.clock(), board.guest_log()};

  sim::Backend& cpu() { return *cpu_; }
  const std::string& console() { return board.console().text(); }
  Duration now() { return board.clock().now(); }

  void run_for(Duration d) { cpu_->run_for(d); }
  bool run_until(const std::function<bool()>& cond, Duration limit) { return cpu_->run_until(cond, limit); }
  // Runs until the console holds `text` at or after `from`; its position, or npos after `limit`.
  size_t wait_console(std::string_view text, Duration limit, size_t from = 0);
  // Runs through the bring-up until the control loop's first window is open.
  void bring_up();
  // Waits until the loop has just opened a fresh window: a one-byte burst is injected and its
  // connectionID line awaited. Returns the console position after that line.
  size_t align_to_window();
  // The virtual time the console line before position `at` was sent to its end: after the
  // alignment line, the moment the next window opens.
  Duration console_time(size_t at) { return board.console().bytes().at(at - 1).t; }
  // wifi_rx_ring's Overflows: characters the module link lost.
  uint32_t module_link_overflows();

 private:
  void attach(bool with_module);

  std::unique_ptr<sim::Backend> cpu_;
};

}  // namespace app_test

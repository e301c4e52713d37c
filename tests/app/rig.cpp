// Test rig for the application: board, module model, either back end and waiting helpers.
#include "rig.h"

#include <algorithm>

#include "sim/backend/arm/arm_backend.h"
// After every sim/ header (board_setup.h brings the firmware's register macros).
#include "common/board_setup.h"

namespace app_test {

std::string http_response(std::string_view content) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
         std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + std::string(content);
}

std::string curl_get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
}

std::string chromium_get(std::string_view path) {
  return "GET " + std::string(path) +
         " HTTP/1.1\r\nHost: 192.168.4.1\r\nConnection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
         "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\nSec-Fetch-Site: none\r\n"
         "Sec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n"
         "sec-ch-ua: \"Not_A Brand\";v=\"8\", \"Chromium\";v=\"120\"\r\nsec-ch-ua-mobile: ?0\r\n"
         "sec-ch-ua-platform: \"Linux\"\r\nAccept-Encoding: gzip, deflate\r\n"
         "Accept-Language: en-US,en;q=0.9,de;q=0.8\r\n\r\n";
}

void init_links() {
  sim::test::start_clocks();
  EXPECT_EQ(sim::test::init_uart_8n1(huart2, USART2, 115200), HAL_OK) << "USART2 (console, 115200 baud) set-up failed";
  EXPECT_EQ(sim::test::init_uart_8n1(huart1, USART1, 9600), HAL_OK) << "USART1 (module, 9600 baud) set-up failed";
}

Rig::Rig(Kind kind, bool with_module) {
  attach(with_module);
  cpu_ = sim::test::make_backend(kind, board);
}

Rig::Rig(bool with_module, std::function<void()> entry) {
  attach(with_module);
  cpu_ = std::make_unique<sim::HostBackend>(board, std::move(entry));
}

void Rig::attach(bool with_module) {
  if (with_module) board.attach_module(&module);
  board.attach_display(&panel);
}

size_t Rig::wait_console(std::string_view text, Duration limit, size_t from) {
  size_t seen = 0;
  size_t found = std::string::npos;
  // Checked at every step of the firmware: look only at what is new.
  run_until(
      [&] {
        const std::string& c = console();
        if (c.size() == seen) return false;
        const size_t start = std::max(from, seen >= text.size() ? seen - text.size() : 0);
        seen = c.size();
        found = c.find(text, start);
        return found != std::string::npos;
      },
      limit);
  return found;
}

void Rig::bring_up() {
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    at = wait_console(kCmdEnd, seconds(4), at);
    ASSERT_NE(at, std::string::npos) << "bring-up step " << i + 1 << " did not end; console:\n" << console();
    at += kCmdEnd.size();
  }
  run_for(milliseconds(1100));  // the last pause, then "WiFi module ready!" and the first window
}

size_t Rig::align_to_window() {
  const size_t from = console().size();
  module.inject("~");
  constexpr std::string_view kLine = "connectionID:   78 \r\n";
  const size_t at = wait_console(kLine, milliseconds(2100), from);
  EXPECT_NE(at, std::string::npos) << "the loop did not report the alignment burst";
  return at == std::string::npos ? console().size() : at + kLine.size();
}

uint32_t Rig::module_link_overflows() {
  if (auto* arm = dynamic_cast<sim::ArmBackend*>(cpu_.get())) return arm->read_symbol("wifi_rx_ring");
  return wifi_rx_ring.overflows;
}

}  // namespace app_test

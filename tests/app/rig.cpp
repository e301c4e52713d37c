// Test rig for the application: board, module model, either back end and waiting helpers.
#include "rig.h"

#include <algorithm>

#include "sim/backend/arm/arm_backend.h"
// After every sim/ header (board_setup.h brings the firmware's register macros).
#include "common/board_setup.h"

namespace app_test {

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
  return wifi_rx_ring.Overflows;
}

}  // namespace app_test

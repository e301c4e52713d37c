// Test rig for the application: board, module model, either back end and waiting helpers.
#include "rig.h"

#include <algorithm>

#include "main.h"

namespace app_test {

std::string http_response(std::string_view content) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
         std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + std::string(content);
}

namespace {
void init_uart(UART_HandleTypeDef& h, USART_TypeDef* instance, uint32_t baud) {
  h.Instance = instance;
  h.Init.BaudRate = baud;
  h.Init.WordLength = UART_WORDLENGTH_8B;
  h.Init.StopBits = UART_STOPBITS_1;
  h.Init.Parity = UART_PARITY_NONE;
  h.Init.Mode = UART_MODE_TX_RX;
  h.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  h.Init.OverSampling = UART_OVERSAMPLING_16;
  h.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
  h.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
  ASSERT_EQ(HAL_UART_Init(&h), HAL_OK);
}
}  // namespace

void init_links() {
  HAL_Init();
  SystemClock_Config();
  init_uart(huart2, USART2, 115200);
  init_uart(huart1, USART1, 9600);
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

}  // namespace app_test

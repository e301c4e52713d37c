// Helpers of the board-support tests: firmware start-up steps, virtual-time waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/backend/host/host_backend.h"
#include "sim/board/board.h"
#include "sim/core/time.h"

#include "main.h"

namespace board_test {

using sim::Duration;

// Milliseconds of virtual time as a double, for readable bounds.
inline double ms(Duration d) { return sim::to_ms(d); }

// Lets virtual time pass on the firmware's thread, the way a busy-wait does. The empty event at
// the end keeps the host back end's fast-forward of unchanged loop passes from jumping past it.
inline void spin_for(sim::Board& board, Duration d) {
  const Duration end = board.clock().now() + d;
  board.clock().schedule_at(end, [] {});
  while (board.clock().now() < end) __NOP();
}

// The start of main: flash access and tick, then the 16 MHz clock tree (main's own functions).
inline void start_clocks() {
  HAL_Init();
  SystemClock_Config();
}

// USART1 for the HAL's UART tests: 8N1, both directions, no flow control, 16-times oversampling
// at `baud`, without main's receive ring, and with HAL_UART_Init's verdict returned (main's
// MX_USART1_UART_Init takes 9600 baud and ends in Error_Handler on a refusal, so the divisor and
// contract cases set the handle up themselves).
inline HAL_StatusTypeDef init_usart1(uint32_t baud = 9600) {
  huart1.Instance = USART1;
  huart1.Init.BaudRate = baud;
  huart1.Init.WordLength = UART_WORDLENGTH_8B;
  huart1.Init.StopBits = UART_STOPBITS_1;
  huart1.Init.Parity = UART_PARITY_NONE;
  huart1.Init.Mode = UART_MODE_TX_RX;
  huart1.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  huart1.Init.OverSampling = UART_OVERSAMPLING_16;
  huart1.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
  huart1.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
  return HAL_UART_Init(&huart1);
}

// Runs the firmware's own main until its board set-up is through: USART1, the last peripheral
// main sets up, is enabled, both its transmitter and receiver have acknowledged, and its receive
// interrupt is on (RXNEIE, the last step). The firmware stops right there, before anything main
// does afterwards.
inline bool run_to_end_of_board_setup(sim::HostBackend& cpu, sim::Board& board) {
  return cpu.run_until(
      [&] { return board.usart1().peek(0x00) == 0x2D && (board.usart1().peek(0x1C) & 0x00600000u) == 0x00600000u; },
      sim::milliseconds(200));
}

}  // namespace board_test

// The application tests' view of the shared rig (tests/common/rig.h): the board, the ESP8266
// model, the panel and either back end, the console texts, and the HTTP clients' requests.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "common/backends.h"
#include "common/http_clients.h"
#include "common/rig.h"
#include "common/rig_checks.h"
#include "main.h"  // the application module's operations and buffers

namespace app_test {

using sim::Duration;
using sim::milliseconds;
using sim::seconds;
using sim::test::align_to_window;
using sim::test::bring_up;
using sim::test::Kind;
using sim::test::Rig;

using sim::test::kCmdEnd;
using sim::test::kCmdStart;
using sim::test::kSumCmd;
using sim::test::kSumEnd;
using sim::test::kSumResponse;

using sim::test::chromium_get;
using sim::test::curl_get;
using sim::test::http_response;

// For a custom entry: the start-up that the UART operations need, by main's own functions (HAL,
// clock, both UARTs with the module's receive ring), without the pins, the display and the
// bring-up.
inline void init_links() {
  HAL_Init();
  SystemClock_Config();
  MX_USART2_UART_Init();
  MX_USART1_UART_Init();
}

}  // namespace app_test

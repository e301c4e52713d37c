// HAL_UART_Init's baud divisor: from the kernel clock CCIPR selects, nearest integer, accepted only in 16..65535.
#include <gtest/gtest.h>

#include "board_test_support.h"

namespace {

struct Divisor {
  const char* name;
  uint32_t baud;
  uint32_t usart1_source;  // RCC_USART1CLKSOURCE_*
  bool apb2_half;          // PCLK2 = HCLK / 2
  HAL_StatusTypeDef status;
  uint32_t brr;  // USART1 BRR afterwards; 0: never written
  uint32_t cr1;  // USART1 CR1 afterwards
};

void PrintTo(const Divisor& d, std::ostream* os) { *os << d.name; }

class BaudDivisor : public ::testing::TestWithParam<Divisor> {};

TEST_P(BaudDivisor, IsTheNearestIntegerOfKernelClockOverBaudRate) {
  const Divisor& d = GetParam();
  sim::Board board;
  HAL_StatusTypeDef status = HAL_BUSY;
  sim::HostBackend cpu(board, [&] {
    board_test::start_clocks();
    if (d.apb2_half) {
      RCC_ClkInitTypeDef clk = {};
      clk.ClockType = RCC_CLOCKTYPE_PCLK2;
      clk.APB2CLKDivider = RCC_HCLK_DIV2;
      if (HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_0) != HAL_OK) return;
    }
    RCC_PeriphCLKInitTypeDef sel = {};
    sel.PeriphClockSelection = RCC_PERIPHCLK_USART1;
    sel.Usart1ClockSelection = d.usart1_source;
    if (HAL_RCCEx_PeriphCLKConfig(&sel) != HAL_OK) return;
    status = board_test::init_usart1(d.baud);
  });
  cpu.run_for(sim::milliseconds(20));
  ASSERT_EQ(cpu.halt().reason, sim::Halt::Reason::kReturned) << cpu.halt().text;
  EXPECT_EQ(status, d.status);
  EXPECT_EQ(board.usart1().peek(0x0C), d.brr) << "USART1 BRR";
  EXPECT_EQ(board.usart1().peek(0x00), d.cr1) << "USART1 CR1";
  EXPECT_EQ(board.rcc().peek(0x4C) & 0x3u, d.usart1_source) << "RCC CCIPR USART1SEL";
  EXPECT_EQ(huart1.gState, HAL_UART_STATE_READY) << "the handle must be usable after a refused set-up";
  EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text();
}

// 16 MHz kernel clock unless PCLK2 is halved. A refused divisor leaves the USART disabled.
INSTANTIATE_TEST_SUITE_P(Cases, BaudDivisor,
                         ::testing::Values(Divisor{"Module9600", 9600, 0, false, HAL_OK, 0x683, 0x0D},
                                           Divisor{"Console115200", 115200, 0, false, HAL_OK, 0x8B, 0x0D},
                                           Divisor{"SmallestDivisor16", 1000000, 0, false, HAL_OK, 16, 0x0D},
                                           Divisor{"Divisor15Refused", 1066667, 0, false, HAL_ERROR, 0, 0x0C},
                                           Divisor{"LargestDivisor", 245, 0, false, HAL_OK, 65306, 0x0D},
                                           Divisor{"Divisor65574Refused", 244, 0, false, HAL_ERROR, 0, 0x0C},
                                           Divisor{"FromHalvedPclk2", 9600, 0, true, HAL_OK, 833, 0x0D},
                                           Divisor{"SysclkIgnoresTheApbDivider", 9600, 1, true, HAL_OK, 0x683, 0x0D},
                                           Divisor{"FromHsi16", 115200, 2, true, HAL_OK, 0x8B, 0x0D}),
                         [](const testing::TestParamInfo<Divisor>& info) { return std::string(info.param.name); });

}  // namespace

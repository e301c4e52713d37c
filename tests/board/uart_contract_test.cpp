// HAL_UART_Transmit / HAL_UART_Receive on USART1 at 9600 baud against the USART model, case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_test_support.h"

namespace {

using board_test::ms;
using board_test::SerialCapture;
using board_test::spin_for;
using sim::Duration;

constexpr uint8_t kUntouched = 0xEE;  // the receive buffer's filling before each call
constexpr uint32_t kIsrOre = 1u << 3;

// One HAL call and what it must do.
struct Step {
  bool transmit;
  std::string data;  // transmit: the bytes handed over
  int count;         // bytes asked for; -1: data's length
  uint32_t timeout;
  HAL_StatusTypeDef status;
  std::string stored;          // receive: the buffer's start afterwards
  int sent_at_return = -1;     // transmit: characters on the line when it returns (-1: not checked)
  int sent_min = 0, sent_max = 0;  // transmit: characters that went out in the end
  double took_min = 0, took_max = 0;  // ms
  bool ore_recorded = false;   // HAL_UART_ERROR_ORE in the handle
  bool ore_left_set = false;   // ORE still set in ISR afterwards
};

struct Case {
  const char* name;
  std::string waiting;     // arrives before the first call, while no transfer runs
  std::string during;      // arrives during the first call, from `during_at` on
  Duration during_at{0};
  Duration during_gap{0};  // 0: back to back at the line's pace
  uint32_t tick_start = 0; // 0: leave the tick counter as it is
  std::vector<Step> steps;
};

struct StepResult {
  HAL_StatusTypeDef status;
  std::string stored;
  bool rest_untouched;
  int sent_at_return;
  int sent_total;
  Duration took;
  uint32_t error_code;
  uint32_t isr;
  bool ready;
};

const Duration kChar = sim::microseconds(1042);

const Case kCases[] = {
    {"ReceiveSilenceRunsTheWholeWindow", "", "", {}, {}, 0,
     {{false, "", 8, 100, HAL_TIMEOUT, "", -1, 0, 0, 100.0, 101.0}}},
    {"ReceiveEndsWhenCountIsReached", "", "abc", sim::milliseconds(5), {}, 0,
     {{false, "", 3, 1000, HAL_OK, "abc", -1, 0, 0, 8.0, 8.4}}},
    {"ReceiveTimeoutCoversTheWholeCall", "", "0123456789", sim::milliseconds(5), sim::milliseconds(20), 0,
     {{false, "", 10, 50, HAL_TIMEOUT, "012", -1, 0, 0, 50.0, 51.0}}},
    {"ReceiveTimeoutAcrossTheTickWrap", "", "", {}, {}, 0xFFFFFFF0u,
     {{false, "", 4, 50, HAL_TIMEOUT, "", -1, 0, 0, 50.0, 51.0}}},
    {"ReceiveCountZeroIsRefused", "w", "", {}, {}, 0,
     {{false, "", 0, 100, HAL_ERROR, "", -1, 0, 0, 0.0, 0.01}}},
    {"ReceiveTimeoutZeroGivesUpAtOnce", "", "", {}, {}, 0,
     {{false, "", 4, 0, HAL_TIMEOUT, "", -1, 0, 0, 0.0, 0.01}}},
    {"ReceiveTimeoutZeroStillTakesTheWaitingCharacter", "w", "", {}, {}, 0,
     {{false, "", 4, 0, HAL_TIMEOUT, "w", -1, 0, 0, 0.0, 0.01}}},
    {"ReceiveStoresTheWaitingCharacterFirst", "x", "yz", sim::milliseconds(5), {}, 0,
     {{false, "", 3, 1000, HAL_OK, "xyz", -1, 0, 0, 7.0, 7.3}}},
    {"OverrunEndsTheReceiveAtOnceWithTheFirstCharacter", "pqr", "", {}, {}, 0,
     {{false, "", 16, 1000, HAL_TIMEOUT, "p", -1, 0, 0, 0.0, 0.05, true, false},
      {false, "", 16, 100, HAL_TIMEOUT, "", -1, 0, 0, 100.0, 101.0}}},
    {"NoOverrunTestWithoutATimeLimit", "pqr", "s", sim::milliseconds(5), {}, 0,
     {{false, "", 2, HAL_MAX_DELAY, HAL_OK, "ps", -1, 0, 0, 6.0, 6.3, false, true}}},
    {"TransmitReturnsWhenTheLastStopBitHasLeft", "", "", {}, {}, 0,
     {{true, "AT\r\n", -1, 1000, HAL_OK, "", 4, 4, 4, 4.1, 4.3}}},
    {"TransmitCountZeroIsRefused", "", "", {}, {}, 0,
     {{true, "AT", 0, 1000, HAL_ERROR, "", 0, 0, 0, 0.0, 0.01}}},
    {"TransmitTimeoutCoversTheWholeCall", "", "", {}, {}, 0,
     {{true, std::string(100, 'x'), -1, 20, HAL_TIMEOUT, "", -1, 19, 22, 20.0, 21.0}}},
    {"TransmitTimeoutZeroPassesOneOrTwoBytes", "", "", {}, {}, 0,
     {{true, "HELLO", -1, 0, HAL_TIMEOUT, "", -1, 1, 2, 0.0, 0.01}}},
    {"OverrunStopsTheTransmitAfterOneOrTwoBytes", "pqr", "", {}, {}, 0,
     {{true, "AT+CIPSEND=0,114\r\n", -1, 2000, HAL_TIMEOUT, "", -1, 1, 2, 0.0, 0.05, true, false},
      {true, "OK", -1, 2000, HAL_OK, "", 2, 2, 2, 2.0, 2.2},
      {false, "", 4, 10, HAL_TIMEOUT, "p", -1, 0, 0, 10.0, 11.0}}},
    {"NoOverrunTestOnAConsoleStyleTransmit", "pqr", "", {}, {}, 0,
     {{true, "hello", -1, HAL_MAX_DELAY, HAL_OK, "", 5, 5, 5, 5.1, 5.4, false, true}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UartContract : public ::testing::TestWithParam<Case> {
 protected:
  void schedule_during(const Case& c) {
    for (size_t i = 0; i < c.during.size(); ++i) {
      const uint8_t byte = static_cast<uint8_t>(c.during[i]);
      if (c.during_gap == Duration(0)) {
        board.clock().schedule_in(c.during_at, [this, byte] { line.send(byte); });
      } else {
        board.clock().schedule_in(c.during_at + c.during_gap * i, [this, byte] { line.send(byte); });
      }
    }
  }

  StepResult run_step(const Step& s) {
    uint8_t buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), kUntouched);
    const uint16_t count = static_cast<uint16_t>(s.count < 0 ? s.data.size() : static_cast<size_t>(s.count));
    const size_t sent_before = capture.text().size();
    const Duration t0 = board.clock().now();
    const HAL_StatusTypeDef status =
        s.transmit ? HAL_UART_Transmit(&huart1, reinterpret_cast<const uint8_t*>(s.data.data()), count, s.timeout)
                   : HAL_UART_Receive(&huart1, buffer, count, s.timeout);
    StepResult r{};
    r.took = board.clock().now() - t0;
    r.status = status;
    r.sent_at_return = static_cast<int>(capture.text().size() - sent_before);
    r.error_code = huart1.ErrorCode;
    r.isr = board.usart1().peek(0x1C);
    r.ready = huart1.gState == HAL_UART_STATE_READY && huart1.RxState == HAL_UART_STATE_READY;
    size_t n = 0;
    while (n < sizeof buffer && buffer[n] != kUntouched) ++n;
    r.stored.assign(reinterpret_cast<const char*>(buffer), n);
    r.rest_untouched = std::all_of(buffer + n, std::end(buffer), [](uint8_t b) { return b == kUntouched; });
    spin_for(board, sim::milliseconds(5));  // what was handed over finishes on the line
    r.sent_total = static_cast<int>(capture.text().size() - sent_before);
    return r;
  }

  sim::Board board;
  sim::SerialTransmitter line{board.clock(), 9600.0};
  SerialCapture capture{board.clock()};
};

TEST_P(UartContract, Holds) {
  const Case& c = GetParam();
  line.connect(&board.usart1());
  board.attach_module(&capture);
  std::vector<StepResult> results;
  HAL_StatusTypeDef init = HAL_ERROR;
  sim::HostBackend cpu(board, [&] {
    board_test::start_clocks();
    init = board_test::init_usart1();
    if (!c.waiting.empty()) {
      line.send(c.waiting.data(), c.waiting.size());
      spin_for(board, kChar * (c.waiting.size() + 1));
    }
    if (c.tick_start != 0) uwTick = c.tick_start;
    schedule_during(c);
    for (const Step& s : c.steps) results.push_back(run_step(s));
  });
  cpu.run_for(sim::seconds(3));
  ASSERT_EQ(cpu.halt().reason, sim::Halt::Reason::kReturned) << cpu.halt().text;
  ASSERT_EQ(init, HAL_OK);
  ASSERT_EQ(results.size(), c.steps.size());
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    const StepResult& r = results[i];
    SCOPED_TRACE(testing::Message() << "step " << i + 1 << (s.transmit ? " (transmit)" : " (receive)"));
    EXPECT_EQ(r.status, s.status);
    EXPECT_GE(ms(r.took), s.took_min);
    EXPECT_LE(ms(r.took), s.took_max);
    EXPECT_TRUE(r.ready) << "handle not left ready";
    EXPECT_EQ((r.error_code & HAL_UART_ERROR_ORE) != 0, s.ore_recorded);
    EXPECT_EQ((r.isr & kIsrOre) != 0, s.ore_left_set);
    if (s.transmit) {
      if (s.sent_at_return >= 0) {
        EXPECT_EQ(r.sent_at_return, s.sent_at_return);
      }
      EXPECT_GE(r.sent_total, s.sent_min);
      EXPECT_LE(r.sent_total, s.sent_max);
    } else {
      EXPECT_EQ(r.stored, s.stored);
      EXPECT_TRUE(r.rest_untouched) << "the buffer behind the stored bytes was written";
    }
  }
  if (c.steps[0].transmit) {
    const size_t n = static_cast<size_t>(results[0].sent_total);
    EXPECT_EQ(capture.text().substr(0, n), c.steps[0].data.substr(0, n))
        << "the line carried other bytes than the ones handed over";
  }
  EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text();
}

INSTANTIATE_TEST_SUITE_P(Cases, UartContract, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

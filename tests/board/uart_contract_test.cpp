// HAL_UART_Transmit / HAL_UART_Receive on USART1 at 9600 baud against the USART model, case by case:
// polled, and with a receive ring that USART1's interrupt fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board_test_support.h"
#include "common/serial_recorder.h"

namespace {

using board_test::ms;
using board_test::spin_for;
using sim::Duration;
using sim::test::SerialRecorder;

constexpr uint8_t kUntouched = 0xEE;  // the receive buffer's filling before each call
constexpr uint32_t kIsrOre = 1u << 3;

// One HAL call and what it must do.
struct Step {
  bool transmit;
  std::string data;  // transmit: the bytes handed over
  int count;         // bytes asked for; -1: data's length
  uint32_t timeout;
  HAL_StatusTypeDef status;
  std::string stored;                 // receive: the buffer's start afterwards
  int sent_at_return = -1;            // transmit: characters on the line when it returns (-1: not checked)
  int sent_min = 0, sent_max = 0;     // transmit: characters that went out in the end
  double took_min = 0, took_max = 0;  // ms
  bool ore_recorded = false;          // HAL_UART_ERROR_ORE in the handle
  bool ore_left_set = false;          // ORE still set in ISR afterwards
  int overflows = -1;                 // with a ring: its Overflows count afterwards (-1: not checked)
};

struct Case {
  const char* name;
  std::string waiting;  // arrives before the first call, while no transfer runs
  std::string during;   // arrives during the first call, from `during_at` on
  Duration during_at{0};
  Duration during_gap{0};   // 0: back to back at the line's pace
  uint32_t tick_start = 0;  // 0: leave the tick counter as it is
  std::vector<Step> steps;
  uint32_t ring = 0;            // bytes of a receive ring on the handle (0: polled)
  bool masked_waiting = false;  // interrupts masked while the waiting characters arrive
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
  uint32_t overflows;
};

const Duration kChar = sim::microseconds(1042);

UART_RxRingTypeDef g_ring;
uint8_t g_ring_storage[64];

// clang-format off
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
    // With a ring the same contract holds: arrival order from the buffer's start, one time-out
    // for the call, an early end once the count is stored, the rest untouched.
    // (A window that runs out may end a few microseconds past timeout + 1 ms: the wake-up by the
    // tick that ends it.)
    {"RingReceiveSilenceRunsTheWholeWindow", "", "", {}, {}, 0,
     {{false, "", 8, 100, HAL_TIMEOUT, "", -1, 0, 0, 100.0, 101.01, false, false, 0}}, 8},
    {"RingReceiveEndsWhenCountIsReached", "", "abc", sim::milliseconds(5), {}, 0,
     {{false, "", 3, 1000, HAL_OK, "abc", -1, 0, 0, 8.0, 8.4}}, 8},
    {"RingReceiveTimeoutCoversTheWholeCall", "", "0123456789", sim::milliseconds(5), sim::milliseconds(20), 0,
     {{false, "", 10, 50, HAL_TIMEOUT, "012", -1, 0, 0, 50.0, 51.01}}, 8},
    {"RingReceiveTimeoutZeroTakesWhatWaits", "wx", "", {}, {}, 0,
     {{false, "", 4, 0, HAL_TIMEOUT, "wx", -1, 0, 0, 0.0, 0.01}}, 8},
    {"RingReceiveTimeoutAcrossTheTickWrap", "", "", {}, {}, 0xFFFFFFF0u,
     {{false, "", 4, 50, HAL_TIMEOUT, "", -1, 0, 0, 50.0, 51.01}}, 8},
    // What arrives between calls is kept, up to the ring's size: no overrun.
    {"RingKeepsWhatArrivesBetweenCalls", "pqrstu", "v", sim::milliseconds(5), {}, 0,
     {{false, "", 16, 100, HAL_TIMEOUT, "pqrstuv", -1, 0, 0, 100.0, 101.01, false, false, 0}}, 8},
    // A full ring loses the rest and ends the next receive as the UART's overrun did, once.
    {"RingOverflowEndsTheNextReceiveEarly", "0123456789", "", {}, {}, 0,
     {{false, "", 16, 1000, HAL_TIMEOUT, "01234567", -1, 0, 0, 0.0, 0.05, true, false, 2},
      {false, "", 16, 100, HAL_TIMEOUT, "", -1, 0, 0, 100.0, 101.01, false, false, 2}},
     8},
    // Interrupts held off for three characters: the UART overruns, the handler clears ORE and
    // counts it, and the next receive ends early with the character the UART kept.
    {"RingUartOverrunIsClearedAndCounted", "pqr", "", {}, {}, 0,
     {{false, "", 16, 1000, HAL_TIMEOUT, "p", -1, 0, 0, 0.0, 0.05, true, false, 1}}, 8, true},
    // The transmit leaves the receiver to the interrupt: traffic before and during it cuts nothing.
    {"RingTransmitIsNotCutByArrivingCharacters", "pqr", "stuv", sim::milliseconds(3), {}, 0,
     {{true, "AT+CIPSEND=0,114\r\n", -1, 2000, HAL_OK, "", 18, 18, 18, 18.7, 19.1, false, false, 0},
      {false, "", 7, 100, HAL_OK, "pqrstuv", -1, 0, 0, 0.0, 0.05}},
     8},
};
// clang-format on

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
    r.overflows = g_ring.Overflows;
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
  SerialRecorder capture{&board.clock()};  // USART1's TX line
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
    if (c.ring != 0 && HAL_UART_StartRxRing(&huart1, &g_ring, g_ring_storage, c.ring) != HAL_OK) init = HAL_ERROR;
    if (!c.waiting.empty()) {
      line.send(c.waiting.data(), c.waiting.size());
      if (c.masked_waiting) {  // masked, reading ISR meanwhile (a masked spin with no access would halt)
        __disable_irq();
        const Duration end = board.clock().now() + kChar * (c.waiting.size() + 1);
        while (board.clock().now() < end) (void)huart1.Instance->ISR.read();
        __enable_irq();
      } else {
        spin_for(board, kChar * (c.waiting.size() + 1));
      }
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
    if (s.overflows >= 0) {
      EXPECT_EQ(r.overflows, static_cast<uint32_t>(s.overflows));
    }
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

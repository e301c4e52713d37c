// The 1 ms time base: core clock and tick reload across the clock switch, HAL_Delay's bounds, the wrap.
#include <gtest/gtest.h>

#include <vector>

#include "board_test_support.h"

namespace {

using board_test::ms;
using board_test::spin_for;
using sim::Duration;

TEST(TimeBase, CoreClockAndTickReloadFollowTheClockSwitch) {
  sim::Board board;
  uint32_t core_at_reset = 0, core_after_init = 0, core_after_switch = 0;
  uint32_t reload_after_init = 0, reload_after_switch = 0, tick_after_init = 0;
  sim::HostBackend cpu(board, [&] {
    core_at_reset = SystemCoreClock;
    HAL_Init();
    core_after_init = SystemCoreClock;
    tick_after_init = HAL_GetTick();
    reload_after_init = board.systick().reload();
    SystemClock_Config();
    core_after_switch = SystemCoreClock;
    reload_after_switch = board.systick().reload();
  });
  cpu.run_for(sim::milliseconds(50));
  ASSERT_EQ(cpu.halt().reason, sim::Halt::Reason::kReturned) << cpu.halt().text;
  EXPECT_EQ(core_at_reset, 2097152u);
  EXPECT_EQ(core_after_init, 2097152u);
  EXPECT_LE(tick_after_init, 1u);
  EXPECT_EQ(reload_after_init, 2096u);
  EXPECT_EQ(core_after_switch, 16000000u);
  EXPECT_EQ(reload_after_switch, 15999u);
  EXPECT_EQ(board.scb().systick_priority(), 0u);
  EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text();
}

TEST(TimeBase, TicksAreMillisecondsBeforeTheSwitchToo) {
  sim::Board board;
  uint32_t ticks = 0;
  Duration elapsed{0};
  sim::HostBackend cpu(board, [&] {
    HAL_Init();
    const Duration t0 = board.clock().now();
    const uint32_t start = HAL_GetTick();
    spin_for(board, sim::milliseconds(100));
    ticks = HAL_GetTick() - start;
    elapsed = board.clock().now() - t0;
  });
  cpu.run_for(sim::milliseconds(200));
  ASSERT_EQ(cpu.halt().reason, sim::Halt::Reason::kReturned) << cpu.halt().text;
  // 2097 MSI cycles a tick: 0.99993 ms.
  EXPECT_NEAR(static_cast<double>(ticks), ms(elapsed) / (2097.0 / 2097152.0 * 1000.0), 1.0);
}

// A tick that comes between the call and its first reading of the counter is counted before
// the pause starts: the pause then ends up to the call's entry plus one tick exception (31
// cycles, 2 us) later than n + 1 ms after the call. The chip has the same few microseconds.
constexpr double kEntrySlackMs = 0.005;

struct DelayResult {
  uint32_t n;
  Duration phase;  // how far past a tick the call started
  Duration took;
};

// HAL_Delay(n) from several points between two ticks: never less than n ms, never more than n + 1.
TEST(TimeBase, DelayLastsMoreThanNAndAtMostNPlusOneMilliseconds) {
  const uint32_t delays[] = {0, 1, 2, 10, 200, 1000};
  const Duration phases[] = {sim::microseconds(1), sim::microseconds(250), sim::microseconds(500),
                             sim::microseconds(999)};
  sim::Board board;
  std::vector<DelayResult> results;
  sim::HostBackend cpu(board, [&] {
    board_test::start_clocks();
    for (uint32_t n : delays) {
      for (Duration phase : phases) {
        const uint32_t tick = uwTick;
        while (uwTick == tick) __NOP();  // a tick has just happened
        spin_for(board, phase);
        const Duration t0 = board.clock().now();
        HAL_Delay(n);
        results.push_back({n, phase, board.clock().now() - t0});
      }
    }
  });
  cpu.run_for(sim::seconds(10));
  ASSERT_EQ(cpu.halt().reason, sim::Halt::Reason::kReturned) << cpu.halt().text;
  ASSERT_EQ(results.size(), std::size(delays) * std::size(phases));
  for (const DelayResult& r : results) {
    SCOPED_TRACE(testing::Message() << "HAL_Delay(" << r.n << ") started " << ms(r.phase) << " ms after a tick");
    EXPECT_GE(ms(r.took), static_cast<double>(r.n));
    EXPECT_LE(ms(r.took), static_cast<double>(r.n) + 1.0 + kEntrySlackMs);
    if (r.n == 0) {
      EXPECT_GT(ms(r.took), 0.0);
    }
  }
}

TEST(TimeBase, PauseAcrossTheTickWrapLastsItsFullLength) {
  sim::Board board;
  Duration took{0};
  uint32_t tick_before = 0, tick_after = 0;
  sim::HostBackend cpu(board, [&] {
    board_test::start_clocks();
    uwTick = 0xFFFFFFFDu;  // three ticks before the counter wraps
    tick_before = HAL_GetTick();
    const Duration t0 = board.clock().now();
    HAL_Delay(10);
    took = board.clock().now() - t0;
    tick_after = HAL_GetTick();
  });
  cpu.run_for(sim::milliseconds(100));
  ASSERT_EQ(cpu.halt().reason, sim::Halt::Reason::kReturned) << cpu.halt().text;
  EXPECT_GE(tick_before, 0xFFFFFFFDu);
  EXPECT_LT(tick_after, 20u) << "the counter should have wrapped";
  EXPECT_GE(ms(took), 10.0);
  EXPECT_LE(ms(took), 11.0 + kEntrySlackMs);
}

}  // namespace

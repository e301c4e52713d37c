// Failed clock set-up ends in Error_Handler with the tick stopped; the heap hook's limits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>

#include "board_test_support.h"
#include "sim/backend/host/firmware_statics.h"

namespace {

using sim::Duration;

struct ClockFault {
  const char* name;
  bool hsi_never_ready;
  bool switch_never_confirmed;
  uint32_t cfgr;  // RCC CFGR where the set-up stopped
};

void PrintTo(const ClockFault& f, std::ostream* os) { *os << f.name; }

class FailingClockStep : public ::testing::TestWithParam<ClockFault> {};

TEST_P(FailingClockStep, EndsInErrorHandlerWithTheTickStopped) {
  const ClockFault& f = GetParam();
  sim::Board board;
  board.rcc().fail_hsi(f.hsi_never_ready);
  board.rcc().fail_clock_switch(f.switch_never_confirmed);
  sim::HostBackend cpu(board);

  ASSERT_TRUE(cpu.run_until([&] { return cpu.primask(); }, sim::seconds(10))) << "interrupts never masked";
  const uint32_t tick_at_mask = uwTick;
  const uint64_t entries_at_mask = cpu.systick_entries();
  const Duration masked_at = board.clock().now();
  cpu.run_for(sim::milliseconds(100));

  EXPECT_EQ(cpu.halt().reason, sim::Halt::Reason::kMaskedLoop) << cpu.halt().text;
  EXPECT_NE(cpu.halt().function.find("Error_Handler"), std::string::npos) << cpu.halt().text;
  EXPECT_GT(sim::to_ms(board.clock().now() - masked_at), 2.0) << "too little time passed to see the tick stop";
  EXPECT_EQ(uwTick, tick_at_mask) << "the tick went on counting";
  EXPECT_EQ(cpu.systick_entries(), entries_at_mask);
  EXPECT_TRUE(board.systick().pending()) << "the tick's exception should be pending, not taken";
  EXPECT_EQ(board.rcc().peek(0x0C), f.cfgr) << "RCC CFGR";
  EXPECT_EQ(SystemCoreClock, 2097152u) << "the clock switch was never completed";
  EXPECT_EQ(board.usart1().peek(0x00), 0u) << "no peripheral set-up after the failed step";
  EXPECT_EQ(board.usart2().peek(0x00), 0u);
  EXPECT_TRUE(board.console().text().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingClockStep,
                         ::testing::Values(ClockFault{"HsiNeverReady", true, false, 0x00000000},
                                           ClockFault{"SwitchNeverConfirmed", false, true, 0x00000001}),
                         [](const testing::TestParamInfo<ClockFault>& info) { return std::string(info.param.name); });

struct SbrkCalls {
  void* first = nullptr;
  void* again = nullptr;
  void* to_limit = nullptr;
  void* at_limit = nullptr;
  void* beyond = nullptr;
  int beyond_errno = 0;
  void* after_refusal = nullptr;
};

TEST(HeapHook, GrowsFromEndUpToTheStackReserveAndNoFurther) {
  sim::Board board;
  SbrkCalls c;
  const uintptr_t end = reinterpret_cast<uintptr_t>(netlamp_end);
  const uintptr_t limit = reinterpret_cast<uintptr_t>(netlamp_estack) - 0x400;
  ASSERT_EQ(reinterpret_cast<uintptr_t>(netlamp_Min_Stack_Size), 0x400u) << "stand-in for _Min_Stack_Size";
  sim::HostBackend cpu(board, [&] {
    c.first = _sbrk(0);
    c.again = _sbrk(16);
    c.to_limit = _sbrk(static_cast<ptrdiff_t>(limit - end - 16));
    c.at_limit = _sbrk(0);
    errno = 0;
    c.beyond = _sbrk(1);
    c.beyond_errno = errno;
    c.after_refusal = _sbrk(0);
  });
  cpu.run_for(sim::milliseconds(1));
  ASSERT_EQ(cpu.halt().reason, sim::Halt::Reason::kReturned) << cpu.halt().text;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.first), end) << "the first call starts at _end";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.again), end);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.to_limit), end + 16) << "a request ending exactly at the limit";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.at_limit), limit);
  EXPECT_EQ(c.beyond, reinterpret_cast<void*>(-1)) << "one byte past _estack - _Min_Stack_Size";
  EXPECT_EQ(c.beyond_errno, ENOMEM);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.after_refusal), limit) << "a refusal must leave the heap end alone";
}

TEST(HeapHook, StartsAgainAtEndAfterAReset) {
  sim::Board board;
  void* first = nullptr;
  {
    sim::HostBackend cpu(board, [] { _sbrk(64); });
    cpu.run_for(sim::milliseconds(1));
  }
  sim::HostBackend cpu(board, [&] { first = _sbrk(0); });
  cpu.run_for(sim::milliseconds(1));
  EXPECT_EQ(first, static_cast<void*>(netlamp_end));
}

}  // namespace

// ARM back end: the SysTick exception as the core takes it (frame, EXC_RETURN, PRIMASK, no
// re-entry), and virtual time from the executed instructions.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <vector>

#include "arm/fixture_images.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/board.h"

namespace sim {
namespace {

TEST(ArmSysTick, TicksEveryMillisecondAndKeepsTheInterruptedState) {
  Board board;
  ArmBackend cpu(board, test::fixture_elf("systick.c"));
  auto ticks = [&] { return cpu.read_symbol("ticks"); };
  // RAM holds the paint until the reset code has cleared .bss; the clock switch comes later.
  ASSERT_TRUE(cpu.run_until([&] { return board.rcc().sysclk_hz() == 16'000'000u; }, milliseconds(5)))
      << cpu.halt().text;
  ASSERT_TRUE(cpu.run_until([&] { return ticks() >= 2; }, milliseconds(20))) << cpu.halt().text;

  // Each tick lands within a few microseconds of a whole millisecond after the one before.
  Duration last = board.clock().now();
  const uint32_t first = ticks();
  for (uint32_t n = first + 1; n <= first + 5; ++n) {
    ASSERT_TRUE(cpu.run_until([&] { return ticks() >= n; }, milliseconds(2))) << "tick " << n;
    EXPECT_NEAR(to_ms(board.clock().now() - last), 1.0, 0.025) << "tick " << n;
    last = board.clock().now();
  }
  const uint32_t before = ticks();
  cpu.run_for(milliseconds(10));
  EXPECT_EQ(ticks(), before + 10);

  EXPECT_FALSE(cpu.halted()) << cpu.halt().text;
  EXPECT_EQ(cpu.read_symbol("fails"), 0u) << "a register, the flags or SP changed across an interrupt";
  EXPECT_GT(cpu.read_symbol("passes"), 1000u) << "the interrupted loop hardly ran";
  EXPECT_EQ(cpu.exceptions_taken(), ticks());
  EXPECT_EQ(cpu.image().function_name(cpu.pc()).substr(0, 15), "check_registers");
  EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text();
}

TEST(ArmSysTick, TickDuringTheHandlerWaitsForItsReturn) {
  Board board;
  ArmBackend cpu(board, test::fixture_elf("systick.c", {"SLOW_HANDLER"}));
  cpu.run_for(milliseconds(40));
  ASSERT_FALSE(cpu.halted()) << cpu.halt().text;
  EXPECT_EQ(cpu.read_symbol("nested"), 0u);
  // Each pass of the handler outlasts several tick periods; the ticks in between pend once.
  const uint32_t ticks = cpu.read_symbol("ticks");
  EXPECT_GE(ticks, 4u);
  EXPECT_LE(ticks, 20u);
  EXPECT_NEAR(static_cast<double>(cpu.exceptions_taken()), ticks, 1.0);
}

TEST(ArmSysTick, MaskedTickIsTakenOnceInterruptsAreEnabled) {
  Board board;
  ArmBackend cpu(board, test::fixture_elf("systick.c", {"MASKED_WAIT"}));
  ASSERT_TRUE(cpu.run_until([&] { return board.rcc().sysclk_hz() == 16'000'000u; }, milliseconds(5)))
      << cpu.halt().text;
  ASSERT_TRUE(cpu.run_until([&] { return cpu.read_symbol("passes") > 0; }, milliseconds(30))) << cpu.halt().text;
  EXPECT_EQ(cpu.read_symbol("masked_ticks"), 0u);
  EXPECT_EQ(cpu.read_symbol("unmasked_ticks"), 1u) << "five wraps while masked pend one exception";
}

TEST(ArmSysTick, WfiSleepsUntilTheNextTick) {
  Board board;
  ArmBackend cpu(board, test::fixture_elf("systick.c", {"WFI_IDLE"}));
  ASSERT_TRUE(cpu.run_until([&] { return board.rcc().sysclk_hz() == 16'000'000u; }, milliseconds(5)))
      << cpu.halt().text;
  cpu.run_for(milliseconds(1));
  const uint32_t ticks = cpu.read_symbol("ticks"), wakeups = cpu.read_symbol("wakeups");
  const uint64_t executed = cpu.cycles(), clock = board.clock().cycles();
  cpu.run_for(milliseconds(20));
  ASSERT_FALSE(cpu.halted()) << cpu.halt().text;
  EXPECT_EQ(cpu.read_symbol("ticks") - ticks, 20u);
  EXPECT_EQ(cpu.read_symbol("wakeups") - wakeups, 20u) << "one wake-up per tick";
  // Asleep the core executes nothing; the clock, and SysTick with it, runs on.
  EXPECT_EQ(board.clock().cycles() - clock, 20u * 16000u);
  EXPECT_LT(cpu.cycles() - executed, 20u * 200u);
}

TEST(ArmTiming, CountedLoopTakesItsCortexM0PlusCycles) {
  Board board;
  ArmBackend cpu(board, test::fixture_elf("timing.c"));
  ASSERT_TRUE(cpu.run_until([&] { return cpu.read_symbol("done") == 1; }, milliseconds(5))) << cpu.halt().text;
  EXPECT_EQ(cpu.read_symbol("elapsed"), 306u);
  // At reset the core runs from MSI at 2.097152 MHz: the clock's time follows the cycles.
  EXPECT_EQ(board.clock().core_hz(), 2'097'152u);
  EXPECT_EQ(board.clock().cycles(), cpu.cycles());
  EXPECT_GT(cpu.instructions(), 200u);
  EXPECT_LT(cpu.instructions(), cpu.cycles());
}

struct PollRun {
  std::vector<uint32_t> samples;
  uint64_t cycles, instructions, skipped;
  Duration end;
  uint32_t pc;
};

PollRun run_poll(bool fast_forward) {
  Board board;
  ArmBackend cpu(board, test::fixture_elf("poll.c"));
  cpu.set_fast_forward(fast_forward);
  cpu.run_for(milliseconds(100));
  EXPECT_EQ(cpu.halt().reason, Halt::Reason::kMaskedLoop) << cpu.halt().text;
  PollRun r{{}, cpu.cycles(), cpu.instructions(), cpu.skipped_cycles(), board.clock().now(), cpu.halt().pc};
  const uint32_t samples = *cpu.image().symbol("samples");
  for (uint32_t i = 0; i < 10; ++i) r.samples.push_back(cpu.read_word(samples + 4 * i));
  return r;
}

TEST(ArmFastForward, SkippedWaitLoopsEndOnTheSameCycle) {
  const PollRun slow = run_poll(false), fast = run_poll(true);
  EXPECT_EQ(slow.skipped, 0u);
  EXPECT_GT(fast.skipped, 10'000u) << "the COUNTFLAG waits were not fast-forwarded";
  EXPECT_EQ(fast.samples, slow.samples);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.instructions, slow.instructions);
  // Time follows the cycles exactly, however they were handed to the clock.
  EXPECT_EQ(fast.end, slow.end);
  EXPECT_EQ(fast.pc, slow.pc);
  // Every wait ended within a few cycles of the wrap: CVR had just been reloaded from 1999.
  for (uint32_t s : slow.samples) {
    EXPECT_LE(s, 1999u);
    EXPECT_GE(s, 1980u);
  }
}

}  // namespace
}  // namespace sim

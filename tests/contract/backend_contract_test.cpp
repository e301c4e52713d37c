// The back-end contract (sim/core/backend.h) on both back ends, with the real firmware: run
// limits, halts and their PCs, exception entry and return, the endless-loop rule. A throwing
// model is model_error_test's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/backends.h"
#include "sim/backend/arm/elf_image.h"
// After every sim/ header: the firmware's headers bring its register macros.
#include "main.h"

namespace sim {
namespace {

using test::Kind;
using test::Rig;

// The firmware's millisecond count, as the back end's core sees it.
uint32_t tick_count(Rig& rig, Kind kind) { return kind == Kind::kArm ? rig.arm().read_symbol("uwTick") : uwTick; }

// How far a run may land past its end: the ARM image stops between instructions and checks a
// condition every ArmBackend::kCondPeriod; the host build stops between hooks.
constexpr Duration kLanding = microseconds(25);

class Contract : public ::testing::TestWithParam<Kind> {};

TEST_P(Contract, RunsEndAtTheirLimitOrTheirCondition) {
  Rig rig(GetParam(), false);
  const Duration t0 = rig.now();
  rig.run_for(Duration(0));
  EXPECT_EQ(rig.now(), t0) << "run_for(0) runs nothing";
  EXPECT_TRUE(rig.run_until([] { return true; }, Duration(0))) << "a condition that holds is checked first";
  EXPECT_EQ(rig.now(), t0);

  rig.run_for(milliseconds(7));
  EXPECT_GE(rig.now(), t0 + milliseconds(7));
  EXPECT_LT(rig.now(), t0 + milliseconds(7) + kLanding);

  Duration from = rig.now();
  EXPECT_FALSE(rig.run_until([] { return false; }, milliseconds(3)));
  EXPECT_GE(rig.now(), from + milliseconds(3));
  EXPECT_LT(rig.now(), from + milliseconds(3) + kLanding);

  // No limit: Duration::max() runs until the condition holds, however near the end of time. (The
  // event at the target keeps a skipped wait loop from jumping past it, as a model's would.)
  for (const Duration limit : {Duration::max(), Duration::max() - rig.now() + Duration(1)}) {
    from = rig.now();
    rig.board.clock().schedule_at(from + milliseconds(5), [] {});
    EXPECT_TRUE(rig.run_until([&] { return rig.now() >= from + milliseconds(5); }, limit));
    EXPECT_GE(rig.now(), from + milliseconds(5));
    EXPECT_LT(rig.now(), from + milliseconds(5) + kLanding);
  }
  EXPECT_FALSE(rig.cpu().halted()) << rig.cpu().halt().text;
}

TEST_P(Contract, SysTickIsEnteredAndReturnedFromEveryMillisecond) {
  Rig rig(GetParam(), false);
  rig.run_for(milliseconds(100));  // HAL_Init has started the tick
  const uint32_t tick = tick_count(rig, GetParam());
  const uint64_t taken = rig.cpu().exceptions_taken();
  rig.run_for(milliseconds(50));
  EXPECT_NEAR(static_cast<double>(tick_count(rig, GetParam()) - tick), 50.0, 1.0);
  EXPECT_NEAR(static_cast<double>(rig.cpu().exceptions_taken() - taken), 50.0, 1.0);
  EXPECT_FALSE(rig.cpu().halted()) << rig.cpu().halt().text;
  // Each handler returned to the firmware, which goes on with its start-up (the display's).
  const size_t commands = rig.panel.commands().size();
  rig.run_for(milliseconds(500));
  EXPECT_GT(rig.panel.commands().size(), commands);
}

TEST_P(Contract, AFailedClockHaltsInErrorHandlerWithItsPc) {
  Rig rig(GetParam(), false);
  rig.board.rcc().fail_hsi(true);
  rig.run_for(seconds(1));
  const Halt& halt = rig.cpu().halt();
  ASSERT_EQ(halt.reason, Halt::Reason::kMaskedLoop) << halt.text;
  EXPECT_EQ(halt.function, "Error_Handler") << halt.text;
  if (GetParam() == Kind::kArm) {
    const auto range = ElfImage(test::image_path()).function_range("Error_Handler");
    ASSERT_TRUE(range.has_value());
    EXPECT_GE(halt.pc, range->first);
    EXPECT_LT(halt.pc, range->second);
  } else {
    EXPECT_NE(halt.pc, 0u) << "the host address in Error_Handler";
  }
  // A halted firmware runs no more.
  const Duration at = rig.now();
  rig.run_for(milliseconds(5));
  EXPECT_EQ(rig.now(), at);
  EXPECT_FALSE(rig.run_until([] { return false; }, milliseconds(5)));
  EXPECT_EQ(rig.now(), at);
}

INSTANTIATE_TEST_SUITE_P(Backends, Contract, test::kBothBackends, test::BackendName());

// The endless-loop rule holds the same on both: the firmware masks interrupts in Error_Handler at
// the same virtual time on both, and each halts no later than kEndlessLoopLimit after it.
TEST(EndlessLoopRule, BothBackEndsHaltWithinTheLimitOfEachOther) {
  std::optional<Duration> halted_at[2];
  for (const Kind kind : {Kind::kHost, Kind::kArm}) {
    Rig rig(kind, false);
    rig.board.rcc().fail_hsi(true);
    ASSERT_TRUE(rig.run_until([&] { return rig.cpu().halted(); }, seconds(1))) << test::name_of(kind);
    EXPECT_EQ(rig.cpu().halt().reason, Halt::Reason::kMaskedLoop) << rig.cpu().halt().text;
    halted_at[kind == Kind::kArm] = rig.now();
  }
  const Duration host = *halted_at[0], arm = *halted_at[1];
  const Duration apart = host > arm ? host - arm : arm - host;
  EXPECT_LE(apart, Backend::kEndlessLoopLimit + milliseconds(1))
      << "host halted at " << to_ms(host) << " ms, ARM at " << to_ms(arm) << " ms";
}

// The firmware's start-up, seconds of every kind of wait (delays, polls of the UARTs and SPI),
// never trips the rule.
TEST_P(Contract, NoEndlessLoopWhileTheFirmwareRuns) {
  Rig rig(GetParam(), true);
  rig.run_for(seconds(3));
  EXPECT_FALSE(rig.cpu().halted()) << rig.cpu().halt().text;
}

}  // namespace
}  // namespace sim

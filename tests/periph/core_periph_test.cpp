// The core's peripherals: SysTick counting and COUNTFLAG, SCB pend bits, priorities and AIRCR, NVIC.
#include "periph_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kCsr = 0xE000E010, kRvr = 0xE000E014, kCvr = 0xE000E018;
constexpr uint32_t kIcsr = 0xE000ED04, kAircr = 0xE000ED0C, kShpr3 = 0xE000ED20;
constexpr uint32_t kTickOn = 0x7;  // CLKSOURCE processor clock, TICKINT, ENABLE
constexpr uint32_t kCountFlag = 1u << 16;

struct SysTickTest : ::testing::Test {
  SysTickTest() { chip.clock.set_core_hz(16'000'000); }
  void start(uint32_t reload) {
    chip.wr(kRvr, reload);
    chip.wr(kCvr, 0);
    chip.wr(kCsr, kTickOn);
  }
  Chip chip;
};

TEST_F(SysTickTest, Reload15999PendsEveryMillisecond) {
  start(15999);
  chip.clock.advance_cycles(15999);
  EXPECT_FALSE(chip.systick.pending()) << "one cycle short of 1 ms";
  chip.clock.advance_cycles(1);
  EXPECT_TRUE(chip.systick.pending());
  EXPECT_EQ(chip.clock.now(), Duration(1'000'000'000));
  chip.systick.clear_pending();
  chip.clock.advance_to(milliseconds(2) - nanoseconds(63));
  EXPECT_FALSE(chip.systick.pending());
  chip.clock.advance_to(milliseconds(2));
  EXPECT_TRUE(chip.systick.pending());
  EXPECT_EQ(chip.systick.wraps(), 2u);
}

struct WrapCase {
  uint32_t reload;
  uint64_t cycles;  // in one step, from the start
  uint64_t wraps;
  uint32_t cvr;
};

TEST_F(SysTickTest, ManyWrapsInOneStep) {
  const WrapCase cases[] = {
      {15999, 16000 * 10, 10, 0},
      {15999, 16000 * 10 + 1, 10, 15999},
      {15999, 16000 * 10 + 5, 10, 15995},
      {2096, 2097 * 3 - 1, 2, 1},
      {0, 1'000'000, 0, 0},  // RELOAD 0 never ticks
  };
  for (const WrapCase& c : cases) {
    Chip fresh;
    fresh.wr(kRvr, c.reload);
    fresh.wr(kCvr, 0);
    fresh.wr(kCsr, kTickOn);
    fresh.clock.advance_cycles(c.cycles);
    EXPECT_EQ(fresh.systick.wraps(), c.wraps) << c.reload << " " << c.cycles;
    EXPECT_EQ(fresh.systick.current(), c.cvr) << c.reload << " " << c.cycles;
  }
}

TEST_F(SysTickTest, CountFlagClearsWhenCsrIsRead) {
  start(99);
  chip.clock.advance_cycles(100);
  EXPECT_EQ(chip.systick.peek(0x0) & kCountFlag, kCountFlag);
  EXPECT_EQ(chip.systick.peek(0x0) & kCountFlag, kCountFlag) << "peek has no side effect";
  EXPECT_EQ(chip.rd(kCsr) & kCountFlag, kCountFlag);
  EXPECT_EQ(chip.rd(kCsr) & kCountFlag, 0u);
  chip.clock.advance_cycles(100);
  chip.wr(kCvr, 1234);
  EXPECT_EQ(chip.rd(kCsr) & kCountFlag, 0u) << "a CVR write clears COUNTFLAG";
  EXPECT_EQ(chip.rd(kCvr), 0u);
}

TEST_F(SysTickTest, NoPendingWithoutTickint) {
  chip.wr(kRvr, 99);
  chip.wr(kCsr, 0x5);
  chip.clock.advance_cycles(1000);
  EXPECT_FALSE(chip.systick.pending());
  EXPECT_EQ(chip.systick.wraps(), 10u);
}

TEST_F(SysTickTest, ExternalReferenceIsReported) {
  chip.wr(kRvr, 99);
  chip.wr(kCsr, 0x3);
  EXPECT_TRUE(chip.log_mentions("CLKSOURCE"));
}

TEST(Scb, IcsrReachesSysTicksPendingState) {
  Chip chip;
  chip.wr(kIcsr, 1u << 26);
  EXPECT_TRUE(chip.systick.pending());
  EXPECT_EQ(chip.rd(kIcsr) & (1u << 26 | 0x1FFu << 12), 1u << 26 | 15u << 12);
  chip.wr(kIcsr, 1u << 25);
  EXPECT_FALSE(chip.systick.pending());
  EXPECT_EQ(chip.rd(kIcsr), 0u);
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

TEST(Scb, PriorityBytesKeepTheirTopTwoBits) {
  Chip chip;
  chip.wr(kShpr3, 0xFFFFFFFF);
  EXPECT_EQ(chip.rd(kShpr3), 0xC0C00000u);
  EXPECT_EQ(chip.scb.systick_priority(), 0xC0u);
  chip.wr(kShpr3, 0x00C00000);
  EXPECT_EQ(chip.scb.systick_priority(), 0u);
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

TEST(Scb, AircrNeedsItsKey) {
  Chip chip;
  EXPECT_EQ(chip.rd(kAircr), 0xFA050000u);
  chip.wr(kAircr, 0x00000004);
  EXPECT_TRUE(chip.log_mentions("without VECTKEY"));
  chip.log.clear();
  chip.wr(kAircr, 0x05FA0004);
  EXPECT_TRUE(chip.log_mentions("SYSRESETREQ"));
}

TEST(Nvic, EnablesAreRecordedAndReported) {
  Chip chip;
  chip.wr(0xE000E100, 1u << 7);  // EXTI4_15
  EXPECT_EQ(chip.nvic.enabled(), 1u << 7);
  EXPECT_EQ(chip.rd(0xE000E180), 1u << 7) << "ICER reads the enables";
  EXPECT_TRUE(chip.log_mentions("IRQ 7 enabled"));
  chip.wr(0xE000E180, 1u << 7);
  EXPECT_EQ(chip.nvic.enabled(), 0u);
}

TEST(Nvic, PrioritiesTakeWordAccesses) {
  Chip chip;
  chip.wr(0xE000E404, 0xFF00FF00);  // IPR1: IRQ 5 and 7
  EXPECT_EQ(chip.nvic.priority(5), 0xC0u);
  EXPECT_EQ(chip.nvic.priority(4), 0u);
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
  chip.bus.write(0xE000E404, 0x40, 1);
  EXPECT_TRUE(chip.log_mentions("word accesses only"));
}

}  // namespace
}  // namespace sim::test

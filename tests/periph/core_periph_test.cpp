// The core's peripherals: SysTick counting and COUNTFLAG, SCB pend bits, priorities and AIRCR, NVIC,
// and the arbitration between the exceptions they pend.
#include "periph_fixture.h"
#include "sim/board/exceptions.h"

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

TEST(Nvic, EnablesAreRecordedAndNoGuestError) {
  Chip chip;
  chip.wr(0xE000E100, 1u << 7);  // EXTI4_15
  EXPECT_EQ(chip.nvic.enabled(), 1u << 7);
  EXPECT_EQ(chip.rd(0xE000E180), 1u << 7) << "ICER reads the enables";
  chip.wr(0xE000E180, 1u << 7);
  EXPECT_EQ(chip.nvic.enabled(), 0u);
  chip.wr(0xE000E200, 1u << 3);  // ISPR
  EXPECT_EQ(chip.rd(0xE000E280), 1u << 3) << "ICPR reads the pending bits";
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

// A device line is level-sensitive: each step acts on IRQ 27 and gives the pending and active
// bits after it.
TEST(Nvic, DeviceLinePendsWhileHighAndAgainAfterReturn) {
  enum Op { kLineHigh, kLineLow, kEnter, kReturn, kIspr, kIcpr };
  struct Step {
    Op op;
    bool pending, active;
  };
  const Step steps[] = {
      {kLineHigh, true, false},                           // high: pending
      {kEnter, false, true},                              // entry clears pending
      {kReturn, true, false},                             // still high at return: pending again
      {kEnter, false, true},    {kLineLow, false, true},  // the handler cleared the request
      {kReturn, false, false},                            // low at return: inactive
      {kLineHigh, true, false}, {kIcpr, true, false},     // ICPR cannot clear it while the line is high
      {kLineLow, true, false},                            // latched: pending stays after the line drops
      {kIcpr, false, false},    {kIspr, true, false},     // software pends it whatever the line does
      {kEnter, false, true},    {kLineHigh, true, true},  // a rising edge pends it while its handler runs
      {kLineLow, true, true},   {kReturn, true, false},
  };
  Chip chip;
  int i = 0;
  for (const Step& s : steps) {
    switch (s.op) {
      case kLineHigh: chip.nvic.set_line(27, true); break;
      case kLineLow: chip.nvic.set_line(27, false); break;
      case kEnter: chip.nvic.activate(27); break;
      case kReturn: chip.nvic.deactivate(27); break;
      case kIspr: chip.wr(0xE000E200, 1u << 27); break;
      case kIcpr: chip.wr(0xE000E280, 1u << 27); break;
    }
    EXPECT_EQ(chip.nvic.pending(), s.pending ? 1u << 27 : 0u) << "step " << i;
    EXPECT_EQ(chip.nvic.active(), s.active ? 1u << 27 : 0u) << "step " << i;
    ++i;
  }
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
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

// Which pending exception the core takes: priorities (SysTick in SHPR3, IRQs in IPR), ties to
// the lower number, strict preemption of the running handler, PRIMASK, NVIC enables.
TEST(Exceptions, ArbitrationTable) {
  struct Irq {
    unsigned n;
    uint8_t priority;
    bool enabled, pending;
  };
  struct Case {
    const char* what;
    uint8_t systick_priority;
    bool systick_pending;
    std::vector<Irq> irqs;
    std::vector<unsigned> active;  // exception numbers, outermost first
    bool primask;
    unsigned expect;
  };
  // clang-format off
  const Case cases[] = {
      {"nothing pending", 0, false, {}, {}, false, 0},
      {"SysTick alone", 0, true, {}, {}, false, 15},
      {"PRIMASK holds everything back", 0, true, {{27, 0, true, true}}, {}, true, 0},
      {"a disabled IRQ is not taken", 0, false, {{27, 0, false, true}}, {}, false, 0},
      {"tie: SysTick before IRQ 27", 0x40, true, {{27, 0x40, true, true}}, {}, false, 15},
      {"tie: IRQ 5 before IRQ 27", 0, false, {{27, 0x80, true, true}, {5, 0x80, true, true}}, {}, false, 21},
      {"a lower value wins over a lower number", 0x80, true, {{27, 0x40, true, true}}, {}, false, 43},
      {"a disabled higher one does not block", 0x80, true, {{27, 0x00, false, true}}, {}, false, 15},
      {"an equal priority does not preempt", 0x40, true, {{27, 0x40, true, false}}, {43}, false, 0},
      {"a higher one preempts a handler", 0x00, true, {{27, 0x40, true, false}}, {43}, false, 15},
      {"a lower one waits for the handler", 0xC0, true, {{27, 0x40, true, false}}, {43}, false, 0},
      {"the highest active level counts", 0x80, false, {{5, 0x40, true, false}, {27, 0x80, true, true}},
       {15, 21}, false, 0},
      {"PRIMASK in a handler", 0x00, true, {{27, 0x40, true, false}}, {43}, true, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    Chip chip;
    Exceptions ex(chip.systick, chip.scb, chip.nvic);
    chip.wr(0xE000ED20, uint32_t{c.systick_priority} << 24);
    for (const Irq& irq : c.irqs) {
      const uint32_t ipr = 0xE000E400 + 4 * (irq.n / 4), shift = 8 * (irq.n % 4);
      chip.wr(ipr, (chip.rd(ipr) & ~(0xFFu << shift)) | uint32_t{irq.priority} << shift);
      if (irq.enabled) chip.wr(0xE000E100, 1u << irq.n);
    }
    for (unsigned a : c.active) ASSERT_TRUE(ex.enter(a)) << c.what;
    for (const Irq& irq : c.irqs)
      if (irq.pending) chip.wr(0xE000E200, 1u << irq.n);
    if (c.systick_pending) chip.systick.set_pending();
    EXPECT_EQ(ex.next(c.primask), c.expect) << c.what;
  }
}

TEST(Exceptions, EnterAndLeaveKeepTheNesting) {
  Chip chip;
  Exceptions ex(chip.systick, chip.scb, chip.nvic);
  chip.wr(0xE000E418, 0xC0u << 24);  // IRQ 27 at 0xC0, SysTick at 0
  chip.nvic.set_line(27, true);
  chip.wr(0xE000E100, 1u << 27);
  ASSERT_EQ(ex.next(false), 43u);
  ASSERT_TRUE(ex.enter(43));
  EXPECT_EQ(chip.nvic.pending(), 0u);
  EXPECT_EQ(ex.execution_priority(false), 0xC0u);
  chip.systick.set_pending();
  ASSERT_EQ(ex.next(false), 15u) << "SysTick at 0 preempts IRQ 27 at 0xC0";
  ASSERT_TRUE(ex.enter(15));
  EXPECT_FALSE(chip.systick.pending());
  EXPECT_EQ(ex.active(), 15u);
  EXPECT_EQ(ex.depth(), 2u);
  EXPECT_EQ(ex.leave(), 43u) << "back to the preempted handler";
  EXPECT_EQ(ex.leave(), 0u) << "back to thread mode";
  EXPECT_EQ(chip.nvic.pending(), 1u << 27) << "the line is still high";
  EXPECT_EQ(ex.execution_priority(false), Exceptions::kThreadPriority);
  EXPECT_EQ(ex.execution_priority(true), 0u);
}

}  // namespace
}  // namespace sim::test

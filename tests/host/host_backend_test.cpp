// The host back end's lockstep runner, time keeping, SysTick delivery, halts and reset, driven by
// small entry functions that reach the board through the register port.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "main.h"
#include "sim/backend/host/host_backend.h"

namespace {

constexpr uint32_t kSysTickCsr = 0xE000E010;
constexpr uint32_t kSysTickRvr = 0xE000E014;
constexpr uint32_t kSysTickCvr = 0xE000E018;
constexpr uint32_t kRccCr = 0x40021000;
constexpr uint32_t kCsrEnableTickintCore = 0x7;  // ENABLE | TICKINT | CLKSOURCE = processor clock
constexpr uint32_t kMsiHz = 2'097'152;           // core clock from reset

int g_count = 0;

void spin_forever() {
  for (;;) netlamp_port_poll();
}

void count_forever() {
  for (;;) {
    ++g_count;
    netlamp_port_poll();
  }
}

// SysTick every 1000 core cycles.
void start_systick() {
  netlamp_port_write(kSysTickRvr, 999, 4);
  netlamp_port_write(kSysTickCvr, 0, 4);
  netlamp_port_write(kSysTickCsr, kCsrEnableTickintCore, 4);
}

uint32_t g_tick_at_unmask = 0;

// Masked: keeps the bus busy (so it is no endless masked loop) until SysTick has wrapped three
// times, then unmasks and notes the tick counter right after.
void masked_then_unmask() {
  __disable_irq();
  start_systick();
  int wraps = 0;
  while (wraps < 3)
    if (netlamp_port_read(kSysTickCsr, 4) & (1u << 16)) ++wraps;  // COUNTFLAG, cleared by the read
  __enable_irq();
  g_tick_at_unmask = uwTick;
  spin_forever();
}

}  // namespace

// Entries with external names, so the halt report can name them.
extern "C" void host_test_unmapped_write() {
  reinterpret_cast<hal::Reg*>(0x40005400)->write(1);  // I2C1: not on this board's bus
  netlamp_port_poll();                                // not reached; keeps the write from being compiled as a tail call
}

extern "C" void host_test_masked_loop() {
  __disable_irq();
  for (;;) __NOP();
}

class HostBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { g_count = 0; }
  sim::Duration now() { return board.clock().now(); }
  sim::Board board;
};

TEST_F(HostBackendTest, EntryWaitsForTheFirstRun) {
  bool ran = false;
  sim::HostBackend cpu(board, [&] {
    ran = true;
    spin_forever();
  });
  EXPECT_FALSE(ran);
  cpu.run_for(sim::microseconds(1));
  EXPECT_TRUE(ran);
}

TEST_F(HostBackendTest, RunForLandsWithinOneCycleOfItsTarget) {
  sim::HostBackend cpu(board, spin_forever);
  const sim::Duration one_cycle = sim::cycles_at(1, kMsiHz);
  const sim::Duration steps[] = {sim::milliseconds(1), sim::nanoseconds(1), sim::microseconds(7), sim::Duration(1),
                                 sim::milliseconds(25)};
  for (sim::Duration d : steps) {
    const sim::Duration target = now() + d;
    cpu.run_for(d);
    EXPECT_GE(now(), target) << d.count();
    // At MSI a cycle lasts 476837.16 ps: its length in whole picoseconds is 476837 or 476838.
    EXPECT_LE(now() - target, one_cycle) << d.count();
  }
  EXPECT_FALSE(cpu.halted());
}

TEST_F(HostBackendTest, RunUntilStopsWhenTheConditionHolds) {
  sim::HostBackend cpu(board, count_forever);
  cpu.set_fast_forward(false);  // a counted loop: fast-forward would stretch its passes
  EXPECT_TRUE(cpu.run_until([] { return g_count >= 100; }, sim::seconds(1)));
  EXPECT_EQ(g_count, 100);  // checked at every poll, so not one pass more
  EXPECT_LE(board.clock().cycles(), 100 * sim::HostBackend::kPollCycles);

  const sim::Duration start = now();
  EXPECT_FALSE(cpu.run_until([] { return false; }, sim::milliseconds(3)));
  EXPECT_GE(now() - start, sim::milliseconds(3));
  const sim::Duration before = now();
  EXPECT_TRUE(cpu.run_until([] { return true; }, sim::milliseconds(3)));
  EXPECT_EQ(now(), before);  // held already: the firmware did not run
}

TEST_F(HostBackendTest, SysTickHandlerRunsWhenPendingAndUnmasked) {
  sim::HostBackend cpu(board, [] {
    start_systick();
    spin_forever();
  });
  cpu.run_for(sim::cycles_at(10'500, kMsiHz));
  EXPECT_EQ(cpu.systick_entries(), 10u);
  EXPECT_EQ(uwTick, 10u);  // the firmware's own SysTick_Handler counted them
  EXPECT_FALSE(board.systick().pending());
}

TEST_F(HostBackendTest, SysTickWaitsWhileMaskedAndIsTakenOnUnmask) {
  sim::HostBackend cpu(board, masked_then_unmask);
  cpu.run_until([] { return g_tick_at_unmask != 0; }, sim::milliseconds(10));
  // Three wraps while masked leave one pending exception, taken as soon as PRIMASK clears.
  EXPECT_EQ(g_tick_at_unmask, 1u);
  EXPECT_EQ(cpu.systick_entries(), 1u);
  EXPECT_FALSE(cpu.halted()) << cpu.halt().text;
  cpu.run_for(sim::cycles_at(2'500, kMsiHz));
  EXPECT_EQ(cpu.systick_entries(), 3u);
}

// Three IRQs pended at once with interrupts masked: taken on CPSIE by priority, one straight
// after the other, and a handler pending a higher one is preempted by it at its next hook.
TEST_F(HostBackendTest, DeviceInterruptsByPriorityWithPreemption) {
  static std::string order;
  order.clear();
  sim::HostBackend cpu(board, [] {
    netlamp_port_write(0xE000E404, 0x80u << 16 | 0x40u << 8, 4);  // IPR1: IRQ 6 0x80, IRQ 5 0x40, IRQ 4 0
    netlamp_port_write(0xE000E100, 0x70, 4);                      // ISER: IRQ 4, 5, 6
    __disable_irq();
    netlamp_port_write(0xE000E200, 0x60, 4);  // ISPR: 5 and 6
    order += "m";
    __enable_irq();
    order += "t";
    spin_forever();
  });
  cpu.set_handler(16 + 4, [] { order += "4"; });
  cpu.set_handler(16 + 5, [] { order += "5"; });
  cpu.set_handler(16 + 6, [] {
    order += "6(";
    netlamp_port_write(0xE000E200, 1u << 4, 4);  // pends IRQ 4, priority 0: preempts at the next hook
    netlamp_port_poll();
    order += ")";
  });
  cpu.run_for(sim::microseconds(500));
  EXPECT_EQ(order, "m56(4)t");
  EXPECT_EQ(cpu.exception_entries(), 3u);
  EXPECT_EQ(board.exceptions().depth(), 0u);
  EXPECT_FALSE(cpu.halted()) << cpu.halt().text;
}

TEST_F(HostBackendTest, DeviceInterruptWithoutAHandlerHalts) {
  sim::HostBackend cpu(board, [] {
    netlamp_port_write(0xE000E100, 1u << 5, 4);  // ISER: EXTI0_1, which the firmware does not handle
    netlamp_port_write(0xE000E200, 1u << 5, 4);  // ISPR
    spin_forever();
  });
  cpu.run_for(sim::milliseconds(1));
  ASSERT_EQ(cpu.halt().reason, sim::Halt::Reason::kDefaultHandler) << cpu.halt().text;
  EXPECT_EQ(cpu.halt().function, "Default_Handler");
  EXPECT_NE(cpu.halt().text.find("no EXTI0_1_IRQHandler"), std::string::npos) << cpu.halt().text;
  EXPECT_LT(now(), sim::microseconds(100));
}

// WFI: the core sleeps until an exception could be taken; with PRIMASK set that wakes it without
// taking it.
TEST_F(HostBackendTest, WfiSleepsUntilAnExceptionCouldBeTaken) {
  static uint64_t woke_at[3];
  static bool pending_while_masked = false;
  sim::Board* b = &board;
  sim::HostBackend cpu(board, [b] {
    start_systick();
    for (uint64_t& t : woke_at) {
      __WFI();
      t = b->clock().cycles();
    }
    __disable_irq();
    __WFI();
    pending_while_masked = b->systick().pending();
    __enable_irq();
    spin_forever();
  });
  cpu.run_for(sim::cycles_at(4'500, kMsiHz));
  EXPECT_TRUE(pending_while_masked);
  EXPECT_EQ(cpu.systick_entries(), 4u);
  // Each wake-up right after its tick and handler: 1000 cycles apart.
  EXPECT_EQ(woke_at[1] - woke_at[0], 1000u);
  EXPECT_EQ(woke_at[2] - woke_at[1], 1000u);
  EXPECT_LT(woke_at[0], 1000u + (sim::m0plus::kExceptionEntry + sim::m0plus::kExceptionReturn) + 50);
}

TEST_F(HostBackendTest, EntryReturning) {
  sim::HostBackend cpu(board, [] { netlamp_port_poll(); });
  cpu.run_for(sim::milliseconds(1));
  EXPECT_EQ(cpu.halt().reason, sim::Halt::Reason::kReturned);
}

TEST_F(HostBackendTest, UnmappedAccessHaltsWithItsAddressAndFunction) {
  sim::HostBackend cpu(board, host_test_unmapped_write);
  cpu.run_for(sim::milliseconds(1));
  ASSERT_EQ(cpu.halt().reason, sim::Halt::Reason::kUnmappedAccess);
  EXPECT_NE(cpu.halt().text.find("write of unmapped address 0x40005400"), std::string::npos) << cpu.halt().text;
  EXPECT_EQ(cpu.halt().function, "host_test_unmapped_write");
  EXPECT_NE(cpu.halt().pc, 0u);
  // A halted firmware runs no more: time stands still.
  const sim::Duration at_halt = now();
  cpu.run_for(sim::milliseconds(5));
  EXPECT_EQ(now(), at_halt);
}

TEST_F(HostBackendTest, MaskedEndlessLoopHalts) {
  struct Case {
    void (*entry)();
    const char* function;
  };
  for (const Case& c :
       {Case{host_test_masked_loop, "host_test_masked_loop"}, Case{[] { Error_Handler(); }, "Error_Handler"}}) {
    sim::Board fresh;
    sim::HostBackend cpu(fresh, c.entry);
    cpu.run_for(sim::milliseconds(100));
    EXPECT_EQ(cpu.halt().reason, sim::Halt::Reason::kMaskedLoop) << c.function;
    EXPECT_EQ(cpu.halt().function, c.function);
    EXPECT_TRUE(cpu.primask());
    // Reported soon after the loop began, not at the end of the run.
    EXPECT_LT(fresh.clock().now(), sim::milliseconds(20)) << c.function;
  }
}

TEST_F(HostBackendTest, ShortMaskedSpinIsNoHalt) {
  sim::HostBackend cpu(board, [] {
    __disable_irq();
    for (int i = 0; i < 1000; ++i) __NOP();
    __enable_irq();
    spin_forever();
  });
  cpu.run_for(sim::milliseconds(50));
  EXPECT_FALSE(cpu.halted()) << cpu.halt().text;
  EXPECT_FALSE(cpu.primask());
}

TEST_F(HostBackendTest, EachBackEndStartsFromResetStatics) {
  {
    sim::HostBackend cpu(board, [] {
      uwTick = 1234;   // zero-initialised
      uwTickFreq = 7;  // initialised to 1
      spin_forever();
    });
    cpu.run_for(sim::microseconds(10));
    ASSERT_EQ(uwTick, 1234u);
  }
  sim::Board second;
  sim::HostBackend cpu(second, spin_forever);
  EXPECT_EQ(uwTick, 0u);
  EXPECT_EQ(uwTickFreq, 1u);
}

TEST_F(HostBackendTest, DestroyingARunningBackEndStopsItsThread) {
  const auto wall_start = std::chrono::steady_clock::now();
  {
    sim::HostBackend cpu(board, [] {
      start_systick();
      spin_forever();
    });
    cpu.run_for(sim::milliseconds(2));
  }
  { sim::HostBackend never_run(board, spin_forever); }
  {
    sim::HostBackend halted(board, host_test_masked_loop);
    halted.run_for(sim::milliseconds(50));
    EXPECT_TRUE(halted.halted());
  }
  // Generous: only a hang (a thread never unwound) would come near it.
  EXPECT_LT(std::chrono::steady_clock::now() - wall_start, std::chrono::seconds(5));
}

TEST_F(HostBackendTest, OnlyOneBackEndAtATime) {
  sim::HostBackend cpu(board, spin_forever);
  sim::Board other;
  EXPECT_THROW(sim::HostBackend second(other, spin_forever), std::logic_error);
}

TEST(HostPortHooks, FirmwareCodeWithNoBackEndIsRefused) {
  EXPECT_THROW(netlamp_port_read(kRccCr, 4), std::logic_error);
}

TEST_F(HostBackendTest, DirectCallsFromTheTestThreadReachTheBus) {
  sim::HostBackend cpu(board, spin_forever);
  EXPECT_EQ(netlamp_port_read(kRccCr, 4), 0x00000300u);  // RCC_CR reset: MSION | MSIRDY
  EXPECT_EQ(board.clock().cycles(), sim::HostBackend::kAccessCycles);
  EXPECT_THROW(host_test_unmapped_write(), std::runtime_error);
  EXPECT_EQ(cpu.halt().reason, sim::Halt::Reason::kUnmappedAccess);
}

namespace {

constexpr uint32_t kUsart2Isr = 0x4000441C, kUsart2Tdr = 0x40004428;
constexpr uint32_t kIsrTc = 1u << 6, kIsrTxe = 1u << 7;

// What a run of wait_loops() saw, to compare runs with and without fast-forward.
struct WaitRun {
  std::vector<uint64_t> cycles;  // at the end of each wait
  std::vector<sim::Duration> byte_times;
  uint64_t systick_entries = 0;
  uint64_t skipped = 0;
};

WaitRun* g_run = nullptr;
sim::Board* g_board = nullptr;

void mark() { g_run->cycles.push_back(g_board->clock().cycles()); }

// A wait loop whose passes take `extra` more register reads, so events fall at other points of
// the pass, the closing poll included.
void wait_flag(uint32_t flag, int extra) {
  while ((netlamp_port_read(kUsart2Isr, 4) & flag) == 0) {
    for (int i = 0; i < extra; ++i) netlamp_port_read(0x40004400, 4);
    netlamp_port_poll();
  }
}

// Waits on a register flag, a counted spin and a wait on the tick through the HAL, each timed
// in core cycles.
void wait_loops() {
  start_systick();
  netlamp_port_write(0x40021038, 1u << 17, 4);  // RCC APB1ENR: USART2EN
  netlamp_port_write(0x4000440C, 18, 4);        // BRR
  netlamp_port_write(0x40004400, 0x9, 4);       // CR1: UE | TE
  for (int extra = 0; extra < 4; ++extra) {
    for (char c : std::string("abc")) {
      wait_flag(kIsrTxe, extra);
      netlamp_port_write(kUsart2Tdr, static_cast<uint8_t>(c), 4);
    }
    wait_flag(kIsrTc, extra);
    mark();
  }
  for (int shift = 0; shift < 8; ++shift) {
    for (int i = 0; i < shift; ++i) __enable_irq();  // one cycle each: moves the tick's phase
    for (int i = 0; i < 500; ++i) __NOP();
    mark();
    // Right after the spin, whose passes look alike (one poll each): not skipped at its start.
    HAL_Delay(2);
    mark();
  }
}

WaitRun run_waits(bool fast_forward) {
  sim::Board b;
  WaitRun run;
  g_run = &run;
  g_board = &b;
  sim::HostBackend cpu(b, wait_loops);
  cpu.set_fast_forward(fast_forward);
  cpu.run_for(sim::milliseconds(100));
  EXPECT_EQ(cpu.halt().reason, sim::Halt::Reason::kReturned) << cpu.halt().text;
  for (const auto& e : b.console().bytes()) run.byte_times.push_back(e.t);
  run.systick_entries = cpu.systick_entries();
  run.skipped = cpu.skipped_cycles();
  return run;
}

}  // namespace

// Fast-forward skips whole passes of unchanged wait loops, so every wait ends on the very cycle
// it ends on without it; a counted spin is left alone.
TEST(HostBackendFastForward, WaitsEndOnTheSameCycleAsWithout) {
  const WaitRun slow = run_waits(false);
  const WaitRun fast = run_waits(true);
  EXPECT_EQ(slow.skipped, 0u);
  EXPECT_GT(fast.skipped, 0u);
  ASSERT_EQ(slow.cycles.size(), 20u);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.systick_entries, slow.systick_entries);
  ASSERT_EQ(fast.byte_times.size(), 12u);
  ASSERT_EQ(slow.byte_times.size(), 12u);
  EXPECT_EQ(fast.byte_times, slow.byte_times);  // time follows the cycles exactly, at MSI too
  // The counted spin: its 500 passes plus the few ticks taken meanwhile, in either run.
  const uint64_t spin = fast.cycles[4] - fast.cycles[3];
  EXPECT_GE(spin, 500 * sim::HostBackend::kPollCycles);
  EXPECT_LE(spin,
            500 * sim::HostBackend::kPollCycles + 5 * (sim::m0plus::kExceptionEntry + sim::m0plus::kExceptionReturn));
}

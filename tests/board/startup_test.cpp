// The board after main's set-up: clock tree, peripheral and pin registers, EXTI, NVIC, tick.
#include <gtest/gtest.h>

#include <map>

#include "board_test_support.h"

namespace {

using board_test::run_to_end_of_board_setup;

class BoardAfterSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_to_end_of_board_setup(cpu, board)) << cpu.halt().text;
    ASSERT_FALSE(cpu.halted()) << cpu.halt().text;
  }
  // A register word read through the bus, as the processor would see it. Only registers
  // without read side effects are read this way.
  uint32_t word(uint32_t addr) { return board.bus().read(addr, 4); }

  sim::Board board;
  sim::HostBackend cpu{board};
};

TEST_F(BoardAfterSetup, SerialAndSpiRegistersHoldTheTableValues) {
  struct Row {
    const char* name;
    uint32_t addr;
    uint32_t value;
  };
  const Row rows[] = {
      {"USART1 CR1", 0x40013800, 0x2D},  {"USART1 CR2", 0x40013804, 0},    {"USART1 CR3", 0x40013808, 0},
      {"USART1 BRR", 0x4001380C, 0x683}, {"USART2 CR1", 0x40004400, 0x0D}, {"USART2 CR2", 0x40004404, 0},
      {"USART2 CR3", 0x40004408, 0},     {"USART2 BRR", 0x4000440C, 0x8B}, {"SPI1 CR1", 0x40013000, 0x030E},
      {"SPI1 CR2", 0x40013004, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(word(r.addr), r.value) << r.name;
  EXPECT_EQ(board.spi1().frames(), 0u);
}

TEST_F(BoardAfterSetup, ClockTreeIsHsiAt16MHzWithMsiStillOn) {
  EXPECT_EQ(word(0x40021000), 0x00000305u) << "RCC CR: MSION, MSIRDY, HSI16ON, HSI16RDYF only (no /4, PLL off)";
  EXPECT_EQ(word(0x4002100C), 0x00000005u) << "RCC CFGR: SW = SWS = HSI16, every prescaler 1";
  EXPECT_EQ(word(0x4002104C) & 0xFu, 0u) << "RCC CCIPR: USART1SEL = USART2SEL = 00";
  EXPECT_EQ((word(0x40021004) >> 8) & 0x1Fu, 16u) << "RCC ICSCR HSI16TRIM";
  EXPECT_EQ((word(0x40021004) >> 13) & 0x7u, 5u) << "MSI range untouched";
  EXPECT_EQ(word(0x4002102C), 0x87u) << "RCC IOPENR: ports A, B, C, H";
  EXPECT_EQ(word(0x40021034), 0x00005001u) << "RCC APB2ENR: SYSCFG, SPI1, USART1";
  EXPECT_EQ(word(0x40021038), 0x10020000u) << "RCC APB1ENR: PWR, USART2";
  EXPECT_EQ(word(0x40007000), 0x00000800u) << "PWR CR: VOS = 01 (range 1), nothing else";
  EXPECT_EQ(board.pwr().voltage_range(), 1);
  EXPECT_EQ(word(0x40022000), 0x00000040u) << "FLASH ACR: PRE_READ only, zero wait states";
  EXPECT_FALSE(board.flash_if().latency_ever_set()) << "one wait state was set at some point";
  EXPECT_EQ(board.rcc().sysclk_hz(), 16000000u);
  EXPECT_EQ(board.rcc().pclk1_hz(), 16000000u);
  EXPECT_EQ(board.rcc().pclk2_hz(), 16000000u);
  EXPECT_EQ(board.rcc().usart1_kernel_hz(), 16000000u);
  EXPECT_EQ(board.rcc().usart2_kernel_hz(), 16000000u);
  EXPECT_EQ(SystemCoreClock, 16000000u);
}

TEST_F(BoardAfterSetup, TickRunsEveryMillisecondAtPriorityZero) {
  EXPECT_EQ(word(0xE000E014), 15999u) << "SysTick RVR";
  EXPECT_EQ(board.systick().peek(0x00) & 0x7u, 0x7u) << "SysTick CSR: CLKSOURCE, TICKINT, ENABLE";
  EXPECT_EQ(word(0xE000ED20) >> 24, 0u) << "SHPR3 SysTick priority";
  EXPECT_EQ(uwTickPrio, 0u);
  const uint32_t before = uwTick;
  cpu.run_for(sim::milliseconds(100));
  EXPECT_NEAR(static_cast<double>(uwTick - before), 100.0, 1.0);
}

TEST_F(BoardAfterSetup, OnlyTheModuleLinksReceiveInterruptIsEnabled) {
  EXPECT_EQ(board.nvic().enabled(), 1u << 27);
  EXPECT_EQ(word(0xE000E100), 1u << 27) << "NVIC ISER: USART1 only";
  EXPECT_EQ(word(0xE000E418), 0x40u << 24) << "NVIC IPR6: USART1 at priority 1, one below the tick";
  EXPECT_EQ(word(0x40004400) & 0x1F0u, 0u) << "USART2 CR1: no interrupt enable, the console is polled";
  EXPECT_EQ(word(0x40010400) & 0x2000u, 0x2000u) << "EXTI IMR line 13 open";
  EXPECT_EQ(word(0x4001040C), 0x2000u) << "EXTI FTSR: line 13 only";
  EXPECT_EQ(word(0x40010408), 0u) << "EXTI RTSR";
  EXPECT_EQ(word(0x40010404), 0u) << "EXTI EMR";
  EXPECT_EQ(word(0x40010014), 0x20u) << "SYSCFG EXTICR4: line 13 from port C";
  EXPECT_EQ(word(0x40010414), 0u) << "EXTI PR";
}

TEST_F(BoardAfterSetup, GuestLogIsEmpty) { EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text(); }

TEST_F(BoardAfterSetup, OutputsCameUpLowWithoutAGlitch) {
  EXPECT_TRUE(board.led().history().empty()) << "LD2 lit at some point during set-up";
  EXPECT_FALSE(board.led().on());
}

// Mode 0 input, 1 output, 2 alternate function; speed 0 low, 3 very high.
struct PinRow {
  char port;
  int pin;
  unsigned mode;
  unsigned speed;
  unsigned af;
};
constexpr PinRow kPinTable[] = {
    {'A', 2, 2, 3, 4}, {'A', 3, 2, 3, 4},  {'A', 5, 1, 0, 0}, {'A', 6, 2, 3, 0}, {'A', 7, 2, 3, 0}, {'A', 8, 1, 0, 0},
    {'A', 9, 2, 3, 4}, {'A', 10, 2, 3, 4}, {'B', 3, 2, 3, 0}, {'B', 6, 1, 0, 0}, {'C', 7, 1, 0, 0}, {'C', 13, 0, 0, 0},
};

TEST_F(BoardAfterSetup, EveryPinOfThePinTableIsSetUp) {
  for (const PinRow& p : kPinTable) {
    SCOPED_TRACE(testing::Message() << "P" << p.port << p.pin);
    sim::Gpio& port = board.gpio(p.port);
    EXPECT_EQ(port.mode(p.pin), p.mode);
    EXPECT_EQ(port.af(p.pin), p.af);
    EXPECT_EQ(port.pull(p.pin), 0u);
    EXPECT_FALSE(port.otype_od(p.pin));
    if (p.mode != 0) {
      EXPECT_EQ(port.speed(p.pin), p.speed);
    }
    if (p.mode == 1) {
      EXPECT_FALSE(port.output_level(p.pin)) << "output not low";
    }
  }
  // The same as whole words, from the reference manual's encodings.
  EXPECT_EQ(word(0x50000000), 0xEBE9A4AFu) << "GPIOA MODER";
  EXPECT_EQ(word(0x50000400), 0xFFFFDFBFu) << "GPIOB MODER";
  EXPECT_EQ(word(0x50000800), 0xF3FF7FFFu) << "GPIOC MODER";
  EXPECT_EQ(word(0x50001C00), 0xFFFFFFFFu) << "GPIOH MODER";
  EXPECT_EQ(word(0x50000020), 0x00004400u) << "GPIOA AFRL";
  EXPECT_EQ(word(0x50000024), 0x00000440u) << "GPIOA AFRH";
  EXPECT_EQ(word(0x50000420), 0u) << "GPIOB AFRL";
  EXPECT_EQ(word(0x5000000C), 0x24000000u) << "GPIOA PUPDR: only the debug pins' reset pulls";
  EXPECT_EQ(word(0x50000004) | word(0x50000404) | word(0x50000804), 0u) << "OTYPER: all push-pull";
  EXPECT_EQ(word(0x50000014) & 0x0120u, 0u) << "GPIOA ODR: LD2, D/C low";
}

TEST_F(BoardAfterSetup, EveryOtherPinKeepsItsResetState) {
  sim::Board fresh;  // models at reset, never touched
  std::map<char, uint16_t> configured;
  for (const PinRow& p : kPinTable) configured[p.port] |= static_cast<uint16_t>(1u << p.pin);
  for (char port : {'A', 'B', 'C', 'H'}) {
    for (int pin = 0; pin < 16; ++pin) {
      if ((configured[port] >> pin) & 1u) continue;
      SCOPED_TRACE(testing::Message() << "P" << port << pin);
      sim::Gpio& now = board.gpio(port);
      sim::Gpio& reset = fresh.gpio(port);
      EXPECT_EQ(now.mode(pin), reset.mode(pin));
      EXPECT_EQ(now.speed(pin), reset.speed(pin));
      EXPECT_EQ(now.pull(pin), reset.pull(pin));
      EXPECT_EQ(now.af(pin), reset.af(pin));
      EXPECT_EQ(now.otype_od(pin), reset.otype_od(pin));
    }
  }
}

// Every register word of every model, read without side effects.
std::map<uint32_t, uint32_t> snapshot(sim::Board& board) {
  std::map<uint32_t, uint32_t> words;
  for (const sim::Bus::Region& r : board.bus().regions()) {
    auto* block = dynamic_cast<sim::RegisterBlock*>(r.model);
    if (block == nullptr) continue;
    for (uint32_t off = 0; off < r.size; off += 4)
      if (block->has_register(off)) words[r.base + off] = block->peek(off);
  }
  return words;
}

TEST_F(BoardAfterSetup, PressingB1OnlySetsTheExtiPendingBit) {
  board.release_button();  // already released: no edge
  EXPECT_EQ(board.exti().pending(), 0u);
  const auto before = snapshot(board);
  board.press_button();
  const auto after = snapshot(board);
  for (const auto& [addr, value] : after) {
    uint32_t expected = before.at(addr);
    if (addr == 0x40010414) expected |= 0x2000u;   // EXTI PR: line 13
    if (addr == 0x50000810) expected &= ~0x2000u;  // GPIOC IDR: the button's low level
    EXPECT_EQ(value, expected) << "register 0x" << std::hex << addr;
  }
  // Nothing takes the request: the NVIC line stays disabled and the pending bit set.
  cpu.run_for(sim::milliseconds(20));
  EXPECT_FALSE(cpu.halted()) << cpu.halt().text;
  EXPECT_EQ(board.exti().pending(), 0x2000u);
  EXPECT_EQ(board.nvic().enabled(), 1u << 27) << "USART1's alone";
  board.release_button();
  EXPECT_EQ(board.exti().pending(), 0x2000u) << "a rising edge must not trigger";
  EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text();
}

}  // namespace

// Reset values by register, and the access checks every model shares.
#include "periph_fixture.h"

namespace sim::test {
namespace {

struct ResetCase {
  uint32_t addr;
  uint32_t value;
  const char* what;
};

// Gates needed to read the clocked blocks: IOPENR all ports, APB2 SYSCFG/SPI1/USART1, APB1 USART2/PWR.
void enable_all_clocks(Chip& chip) {
  chip.wr(0x4002102C, 0x87);
  chip.wr(0x40021034, (1u << 0) | (1u << 12) | (1u << 14));
  chip.wr(0x40021038, (1u << 17) | (1u << 28));
}

TEST(ResetValues, EveryRegisterTheFirmwareReliesOn) {
  const ResetCase cases[] = {
      {0x40021000, 0x00000300, "RCC CR: MSION, MSIRDY"},
      {0x4002100C, 0x00000000, "RCC CFGR: MSI, no prescaler"},
      {0x4002104C, 0x00000000, "RCC CCIPR"},
      {0x40007000, 0x00001000, "PWR CR: range 2"},
      {0x40007004, 0x00000000, "PWR CSR"},
      {0x40022000, 0x00000000, "FLASH ACR"},
      {0x50000000, 0xEBFFFCFF, "GPIOA MODER: PA13/PA14 AF"},
      {0x50000008, 0x0C000000, "GPIOA OSPEEDR (chosen; unverified)"},
      {0x5000000C, 0x24000000, "GPIOA PUPDR"},
      {0x50000400, 0xFFFFFFFF, "GPIOB MODER"},
      {0x50000800, 0xFFFFFFFF, "GPIOC MODER"},
      {0x50001C00, 0xFFFFFFFF, "GPIOH MODER"},
      {0x50000814, 0x00000000, "GPIOC ODR"},
      {0x40010014, 0x00000000, "SYSCFG EXTICR4"},
      {0x40010400, 0xFF840000, "EXTI IMR"},
      {0x4001040C, 0x00000000, "EXTI FTSR"},
      {0x40010414, 0x00000000, "EXTI PR"},
      {0x40013800, 0x00000000, "USART1 CR1"},
      {0x4001381C, 0x000000C0, "USART1 ISR: TC, TXE"},
      {0x4000441C, 0x000000C0, "USART2 ISR"},
      {0x40013000, 0x00000000, "SPI1 CR1"},
      {0x40013008, 0x00000002, "SPI1 SR: TXE"},
      {0x40013010, 0x00000007, "SPI1 CRCPR"},
      {0xE000E010, 0x00000000, "SysTick CSR"},
      {0xE000ED00, 0x410CC601, "SCB CPUID: Cortex-M0+ r0p1"},
      {0xE000ED20, 0x00000000, "SCB SHPR3"},
      {0xE000E100, 0x00000000, "NVIC ISER"},
  };
  Chip chip;
  enable_all_clocks(chip);
  for (const ResetCase& c : cases) EXPECT_EQ(chip.rd(c.addr), c.value) << c.what;
  // ICSCR: MSIRANGE 5, HSI16TRIM 16 around the factory calibration bytes.
  EXPECT_EQ(chip.rd(0x40021004) & 0xFF00FF00u, 0x0000B000u);
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

TEST(ResetValues, ClockTreeFromReset) {
  Chip chip;
  EXPECT_EQ(chip.rcc.sysclk_hz(), 2'097'152u);
  EXPECT_EQ(chip.clock.core_hz(), 2'097'152u);
  EXPECT_EQ(chip.pwr.voltage_range(), 2);
  EXPECT_EQ(chip.gpio_a.mode(13), Gpio::kModeAf);
  EXPECT_EQ(chip.gpio_a.mode(5), Gpio::kModeAnalog);
}

struct BadAccess {
  const char* what;
  std::function<void(Chip&)> access;
  const char* logged;
};

TEST(AccessChecks, ReportedAccesses) {
  // clang-format off
  const BadAccess cases[] = {
      {"unknown offset", [](Chip& c) { c.rd(0x40021060); }, "unknown offset 0x060"},
      {"write to a read-only register", [](Chip& c) { c.wr(0x40021034, 1u << 14); c.wr(0x4001381C, 0); }, "read-only register ISR"},
      {"setting a read-only bit", [](Chip& c) { c.wr(0x40021000, 0x304); }, "read-only or reserved bits 0x00000004"},
      {"reading a write-only register", [](Chip& c) { c.wr(0x4002102C, 1); c.rd(0x50000018); }, "write-only register BSRR"},
      {"USART1 with its clock off", [](Chip& c) { c.rd(0x4001381C); }, "clock is off"},
      {"GPIOA with its clock off", [](Chip& c) { c.wr(0x50000014, 1); }, "clock is off"},
      {"PWR with its clock off", [](Chip& c) { c.wr(0x40007000, 0x0800); }, "clock is off"},
      {"misaligned word", [](Chip& c) { c.bus.read(0x40021002, 4); }, "misaligned"},
      {"byte access to NVIC IPR", [](Chip& c) { c.bus.write(0xE000E401, 0x40, 1); }, "word accesses only"},
      {"halfword access to SHPR3", [](Chip& c) { c.bus.read(0xE000ED22, 2); }, "word accesses only"},
  };
  // clang-format on
  for (const BadAccess& c : cases) {
    Chip chip;
    c.access(chip);
    EXPECT_TRUE(chip.log_mentions(c.logged)) << c.what << "\nlog: " << chip.log.text();
  }
}

TEST(AccessChecks, UnclockedAccessChangesNothing) {
  Chip chip;
  chip.wr(0x50000000, 0);  // GPIOA MODER with IOPAEN clear
  EXPECT_EQ(chip.gpio_a.peek(0x00), 0xEBFFFCFFu);
  chip.wr(0x4002102C, 1);
  chip.wr(0x50000000, 0);
  EXPECT_EQ(chip.gpio_a.peek(0x00), 0u);
}

TEST(AccessChecks, ByteAndHalfwordAccessesUseTheirLanes) {
  Chip chip;
  chip.wr(0x4002102C, 1);
  chip.bus.write(0x50000015, 0x12, 1);  // GPIOA ODR bits 15:8
  EXPECT_EQ(chip.gpio_a.peek(0x14), 0x1200u);
  EXPECT_EQ(chip.bus.read(0x50000002, 2), 0xEBFFu);  // MODER upper half
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

TEST(AccessChecks, ReadModifyWriteOfLiveReadOnlyBitsIsQuiet) {
  Chip chip;
  chip.set(0x40021000, 1u << 0);  // HSI16ON, keeping MSIRDY as read
  chip.clock.advance_to(microseconds(10));
  chip.set(0x40021000, 1u << 3);  // HSI16DIVEN, with HSI16RDYF set in the value written back
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

TEST(AccessChecks, AFloodOfReportsIsKeptBoundedAndCountedByKind) {
  Chip chip;
  for (int i = 0; i < 10'000; ++i) chip.rd(0x4001381C);
  EXPECT_LE(chip.log.entries().size(), 200u);
  EXPECT_TRUE(chip.log_mentions("further reports"));
  EXPECT_EQ(chip.log.total(), 10'000u);
  ASSERT_EQ(chip.log.kinds().size(), 1u) << chip.log.text();
  EXPECT_EQ(chip.log.kinds()[0].count, 10'000u);
}

}  // namespace
}  // namespace sim::test

// RCC oscillators, clock switch, prescalers and kernel clocks; PWR voltage range; FLASH ACR.
#include "periph_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kRccCr = 0x40021000, kRccIcscr = 0x40021004, kRccCfgr = 0x4002100C, kRccApb1enr = 0x40021038,
                   kRccCcipr = 0x4002104C;
constexpr uint32_t kHsi16On = 1u << 0, kHsi16RdyF = 1u << 2, kHsi16DivEn = 1u << 3, kHsi16DivF = 1u << 4;

TEST(Rcc, HsiBecomesReadyAFewMicrosecondsAfterHsiOn) {
  Chip chip;
  chip.set(kRccCr, kHsi16On);
  EXPECT_EQ(chip.rd(kRccCr) & kHsi16RdyF, 0u);
  chip.clock.advance_to(microseconds(2));
  EXPECT_EQ(chip.rd(kRccCr) & kHsi16RdyF, 0u);
  chip.clock.advance_to(microseconds(10));
  EXPECT_NE(chip.rd(kRccCr) & kHsi16RdyF, 0u);
  EXPECT_EQ(chip.rcc.hsi16_hz(), 16'000'000u);
}

TEST(Rcc, SwitchToHsiMovesSwsAndTheCoreClock) {
  Chip chip;
  chip.run_on_hsi16();
  EXPECT_EQ(chip.rd(kRccCfgr) & 0xF, 0x5u);  // SW = SWS = 01
  EXPECT_EQ(chip.rcc.sysclk_hz(), 16'000'000u);
  EXPECT_EQ(chip.clock.core_hz(), 16'000'000u);
  EXPECT_NE(chip.rd(kRccCr) & (1u << 9), 0u) << "MSI stays on";
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

TEST(Rcc, SwitchRequestedBeforeHsiIsReadyCompletesWhenItIs) {
  Chip chip;
  chip.set(kRccCr, kHsi16On);
  chip.set(kRccCfgr, 1);
  EXPECT_EQ(chip.rd(kRccCfgr) & 0xC, 0u);
  chip.clock.advance_to(microseconds(20));
  EXPECT_EQ(chip.rd(kRccCfgr) & 0xC, 0x4u);
}

TEST(Rcc, FailHsiKeepsReadyClearAndSwsOnMsi) {
  Chip chip;
  chip.rcc.fail_hsi(true);
  chip.set(kRccCr, kHsi16On);
  chip.set(kRccCfgr, 1);
  chip.clock.advance_to(milliseconds(10));
  EXPECT_EQ(chip.rd(kRccCr) & kHsi16RdyF, 0u);
  EXPECT_EQ(chip.rd(kRccCfgr) & 0xC, 0u);
  EXPECT_EQ(chip.clock.core_hz(), 2'097'152u);
}

TEST(Rcc, FailClockSwitchKeepsSwsWithHsiReady) {
  Chip chip;
  chip.rcc.fail_clock_switch(true);
  chip.run_on_hsi16();
  EXPECT_NE(chip.rd(kRccCr) & kHsi16RdyF, 0u);
  EXPECT_EQ(chip.rd(kRccCfgr) & 0xC, 0u);
  EXPECT_EQ(chip.clock.core_hz(), 2'097'152u);
}

TEST(Rcc, HsiDividerAndMsiRange) {
  Chip chip;
  chip.run_on_hsi16();
  chip.set(kRccCr, kHsi16DivEn);
  EXPECT_NE(chip.rd(kRccCr) & kHsi16DivF, 0u);
  EXPECT_EQ(chip.clock.core_hz(), 4'000'000u);

  Chip msi;
  msi.wr(kRccIcscr, (msi.rd(kRccIcscr) & ~(7u << 13)) | 6u << 13);
  EXPECT_EQ(msi.clock.core_hz(), 4'194'304u);
}

TEST(Rcc, HsiCannotBeStoppedWhileItIsTheSystemClock) {
  Chip chip;
  chip.run_on_hsi16();
  chip.clear(kRccCr, kHsi16On);
  EXPECT_NE(chip.rd(kRccCr) & kHsi16On, 0u);
  EXPECT_TRUE(chip.log_mentions("HSI16ON cleared"));
}

TEST(Rcc, HseAndPllAreReportedAndNeverSelected) {
  Chip chip;
  chip.set(kRccCr, 1u << 24);
  chip.set(kRccCfgr, 3);
  chip.clock.advance_to(milliseconds(1));
  EXPECT_EQ(chip.rd(kRccCfgr) & 0xC, 0u);
  EXPECT_TRUE(chip.log_mentions("PLLON"));
  EXPECT_TRUE(chip.log_mentions("SW selects PLL"));
}

struct PrescalerCase {
  uint32_t cfgr_fields;  // HPRE | PPRE1 | PPRE2
  uint32_t hclk, pclk1, pclk2;
};

TEST(Rcc, Prescalers) {
  const PrescalerCase cases[] = {
      {0x0 << 4, 16'000'000, 16'000'000, 16'000'000},         {0x8 << 4, 8'000'000, 8'000'000, 8'000'000},
      {0xB << 4 | 4u << 8, 1'000'000, 500'000, 1'000'000},    {0xF << 4, 31'250, 31'250, 31'250},
      {5u << 8 | 7u << 11, 16'000'000, 4'000'000, 1'000'000},
  };
  for (const PrescalerCase& c : cases) {
    Chip chip;
    chip.run_on_hsi16();
    chip.wr(kRccCfgr, (chip.rd(kRccCfgr) & 0xF) | c.cfgr_fields);
    EXPECT_EQ(chip.rcc.hclk_hz(), c.hclk) << std::hex << c.cfgr_fields;
    EXPECT_EQ(chip.clock.core_hz(), c.hclk) << std::hex << c.cfgr_fields;
    EXPECT_EQ(chip.rcc.pclk1_hz(), c.pclk1) << std::hex << c.cfgr_fields;
    EXPECT_EQ(chip.rcc.pclk2_hz(), c.pclk2) << std::hex << c.cfgr_fields;
  }
}

struct KernelCase {
  uint32_t ccipr;
  uint32_t usart1_hz, usart2_hz;
  bool reported;
};

// APB1 at /2 and APB2 at /4 tell the PCLK selections apart.
TEST(Rcc, UsartKernelClockSelection) {
  const KernelCase cases[] = {
      {0x0, 4'000'000, 8'000'000, false},    // PCLK2, PCLK1
      {0x5, 16'000'000, 16'000'000, false},  // SYSCLK
      {0xA, 16'000'000, 16'000'000, false},  // HSI16
      {0x3, 0, 8'000'000, true},             // USART1 from LSE: not modelled
  };
  for (const KernelCase& c : cases) {
    Chip chip;
    chip.run_on_hsi16();
    chip.wr(kRccCfgr, (chip.rd(kRccCfgr) & 0xF) | 4u << 8 | 5u << 11);
    chip.wr(kRccCcipr, c.ccipr);
    EXPECT_EQ(chip.rcc.usart1_kernel_hz(), c.usart1_hz) << c.ccipr;
    EXPECT_EQ(chip.rcc.usart2_kernel_hz(), c.usart2_hz) << c.ccipr;
    EXPECT_EQ(!chip.log.empty(), c.reported) << chip.log.text();
  }
}

TEST(Rcc, ClockGates) {
  Chip chip;
  EXPECT_FALSE(chip.rcc.clock_enabled(Rcc::Gate::kUsart2));
  chip.wr(kRccApb1enr, 1u << 17);
  EXPECT_TRUE(chip.rcc.clock_enabled(Rcc::Gate::kUsart2));
  EXPECT_FALSE(chip.rcc.clock_enabled(Rcc::Gate::kPwr));
  chip.wr(0x4002102C, 1u << 7);
  EXPECT_TRUE(chip.rcc.clock_enabled(Rcc::Gate::kGpioH));
  EXPECT_FALSE(chip.rcc.clock_enabled(Rcc::Gate::kGpioC));
}

TEST(Pwr, VoltageRangeAndItsSettlingFlag) {
  Chip chip;
  chip.wr(kRccApb1enr, 1u << 28);
  chip.wr(0x40007000, (chip.rd(0x40007000) & ~(3u << 11)) | 1u << 11);
  EXPECT_EQ(chip.pwr.voltage_range(), 1);
  EXPECT_NE(chip.rd(0x40007004) & (1u << 4), 0u) << "VOSF while the regulator settles";
  chip.clock.advance_to(microseconds(150));
  EXPECT_EQ(chip.rd(0x40007004) & (1u << 4), 0u);
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

TEST(Pwr, ForbiddenRangeIsReportedAndIgnored) {
  Chip chip;
  chip.wr(kRccApb1enr, 1u << 28);
  chip.wr(0x40007000, 0);
  EXPECT_EQ(chip.pwr.voltage_range(), 2);
  EXPECT_TRUE(chip.log_mentions("VOS = 00"));
}

TEST(FlashIf, LatencyIsRememberedOnceSet) {
  Chip chip;
  chip.wr(0x40022000, 1u << 6);  // PRE_READ
  EXPECT_FALSE(chip.flash.latency_ever_set());
  chip.wr(0x40022000, 1u << 6 | 1u);
  chip.wr(0x40022000, 1u << 6);
  EXPECT_TRUE(chip.flash.latency_ever_set());
  EXPECT_EQ(chip.flash.acr(), 0x40u);
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

}  // namespace
}  // namespace sim::test

// SPI: frame time from BR and PCLK, TXE/BSY with the transmit buffer, RXNE/OVR, MODF, bad writes.
#include "periph_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSr = 0x08, kDr = 0x0C;
constexpr uint32_t kRxne = 1u << 0, kTxe = 1u << 1, kModf = 1u << 5, kOvr = 1u << 6, kBsy = 1u << 7;
constexpr uint32_t kSpe = 1u << 6, kDff = 1u << 11;
constexpr uint32_t kDisplayCr1 = 0x030E;  // SSM, SSI, master, BR = 001, CPOL

struct SpiTest : ::testing::Test {
  SpiTest() {
    clock.set_core_hz(16'000'000);
    spi.connect(&panel);
  }
  void start(uint32_t cr1) {
    spi.write(kCr1, cr1, 4);
    spi.write(kCr1, cr1 | kSpe, 4);
  }
  uint32_t sr() const { return spi.peek(kSr); }

  Clock clock;
  GuestLog log;
  Spi spi{"SPI1", clock, log, [] { return 16'000'000u; }};
  SpiRecorder panel{clock};
};

struct FrameCase {
  uint32_t cr1;
  uint16_t written;
  Duration frame_time;
  uint16_t delivered;
  unsigned bits;
};

TEST_F(SpiTest, FrameTimeAndWhatThePanelGets) {
  const FrameCase cases[] = {
      {kDisplayCr1, 0x1A5, Duration(2'000'000), 0xA5, 8},             // 4 MHz, 8 bits: 2 us
      {kDisplayCr1 | kDff, 0xF81F, Duration(4'000'000), 0xF81F, 16},  // 16 bits: 4 us
      {0x0306, 0x55, Duration(1'000'000), 0x55, 8},                   // BR = 000: 8 MHz
      {0x033E, 0x55, Duration(128'000'000), 0x55, 8},                 // BR = 111: PCLK / 256
  };
  for (const FrameCase& c : cases) {
    spi.write(kCr1, 0, 4);
    start(c.cr1);
    EXPECT_EQ(spi.frame_time(), c.frame_time);
    panel.frames.clear();
    const Duration t0 = clock.now();
    spi.write(kDr, c.written, 4);
    clock.advance_to(t0 + c.frame_time - nanoseconds(63));
    EXPECT_TRUE(panel.frames.empty());
    EXPECT_EQ(sr() & kBsy, kBsy);
    clock.advance_to(t0 + c.frame_time);
    ASSERT_EQ(panel.frames.size(), 1u);
    EXPECT_EQ(panel.frames[0].value, c.delivered);
    EXPECT_EQ(panel.frames[0].bits, c.bits);
    EXPECT_EQ(panel.frames[0].mode, (c.cr1 & 3));
    EXPECT_EQ(sr() & kBsy, 0u);
    spi.read(kDr, 4);
  }
  EXPECT_TRUE(log.empty()) << log.text();
}

TEST_F(SpiTest, TransmitBufferBehindTheShiftRegister) {
  start(kDisplayCr1);
  const Duration t0 = clock.now();
  spi.write(kDr, 1, 4);
  EXPECT_EQ(sr() & (kTxe | kBsy), kTxe | kBsy);
  spi.write(kDr, 2, 4);
  EXPECT_EQ(sr() & (kTxe | kBsy), kBsy);
  clock.advance_to(t0 + microseconds(2));
  EXPECT_EQ(sr() & (kTxe | kBsy | kRxne), kTxe | kBsy | kRxne);
  clock.advance_to(t0 + microseconds(4));
  EXPECT_EQ(sr() & (kTxe | kBsy), kTxe);
  ASSERT_EQ(panel.frames.size(), 2u);
  EXPECT_EQ(panel.frames[1].t - panel.frames[0].t, Duration(2'000'000));
  EXPECT_EQ(spi.frames(), 2u);
}

TEST_F(SpiTest, OverrunAndItsClearingSequence) {
  start(kDisplayCr1);
  spi.write(kDr, 1, 4);
  spi.write(kDr, 2, 4);
  clock.advance_to(clock.now() + microseconds(5));
  EXPECT_EQ(sr() & (kRxne | kOvr), kRxne | kOvr) << "the second frame ended with RXNE still set";
  spi.read(kSr, 4);
  EXPECT_EQ(sr() & kOvr, kOvr) << "an SR read alone does not clear OVR";
  spi.read(kDr, 4);
  EXPECT_EQ(sr() & (kRxne | kOvr), kOvr);
  spi.read(kSr, 4);
  EXPECT_EQ(sr() & kOvr, 0u);
  EXPECT_TRUE(log.empty()) << log.text();
}

TEST_F(SpiTest, MasterWithoutSsiIsAModeFault) {
  start(0x020C);  // SSM without SSI
  EXPECT_EQ(sr() & kModf, kModf);
  EXPECT_EQ(spi.peek(kCr1) & (kSpe | 4u), 0u) << "MODF clears SPE and MSTR";
  spi.read(kSr, 4);
  spi.write(kCr1, kDisplayCr1, 4);
  EXPECT_EQ(sr() & kModf, 0u) << "SR access then CR1 write clears MODF";
}

struct ReportCase {
  const char* what;
  std::function<void(Spi&)> act;
  const char* logged;
};

TEST(SpiReports, BadUseIsReported) {
  // clang-format off
  const ReportCase cases[] = {
      {"DR with SPE = 0", [](Spi& s) { s.write(kDr, 0x2C, 4); }, "SPE=0"},
      {"DFF while enabled", [](Spi& s) { s.write(kCr1, kDisplayCr1 | kSpe, 4); s.write(kCr1, kDisplayCr1 | kSpe | kDff, 4); }, "DFF changed while SPE=1"},
      {"CRC", [](Spi& s) { s.write(kCr1, kDisplayCr1 | 1u << 13, 4); }, "CRCEN"},
      {"LSB first", [](Spi& s) { s.write(kCr1, kDisplayCr1 | 1u << 7, 4); }, "LSBFIRST"},
      {"bidirectional", [](Spi& s) { s.write(kCr1, kDisplayCr1 | 1u << 15, 4); }, "BIDIMODE"},
      {"DMA", [](Spi& s) { s.write(kCr2, 2, 4); }, "TXDMAEN"},
      {"interrupt", [](Spi& s) { s.write(kCr2, 1u << 7, 4); }, "TXEIE"},
  };
  // clang-format on
  for (const ReportCase& c : cases) {
    Clock clock;
    GuestLog log;
    SpiRecorder panel{clock};
    Spi spi{"SPI1", clock, log, [] { return 16'000'000u; }};
    spi.connect(&panel);
    c.act(spi);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.what << "\nlog: " << log.text();
    clock.advance_to(microseconds(10));
    EXPECT_EQ(spi.frames(), 0u) << c.what;
  }
}

TEST(SpiOnChip, FrameTimeFollowsPclk2) {
  Chip chip;
  chip.wr(0x40021034, 1u << 12);  // SPI1EN
  chip.run_on_hsi16();
  chip.wr(0x40013000, kDisplayCr1);
  EXPECT_EQ(chip.spi1.frame_time(), Duration(2'000'000));
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

}  // namespace
}  // namespace sim::test

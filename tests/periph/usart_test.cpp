// USART: line pace, TXE/TC with the shift register, RXNE/ORE with the one-character RDR, rate mismatch.
#include "periph_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kCr1 = 0x00, kCr3 = 0x08, kBrr = 0x0C, kIsr = 0x1C, kIcr = 0x20, kRdr = 0x24, kTdr = 0x28;
constexpr uint32_t kFe = 1u << 1, kOre = 1u << 3, kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7, kTeack = 1u << 21,
                   kReack = 1u << 22;
constexpr uint32_t kUeReTe = 0x0D;

// One USART on a 16 MHz kernel clock, as both ports run after the clock switch.
struct UsartTest : ::testing::Test {
  UsartTest() {
    clock.set_core_hz(16'000'000);
    usart.connect_tx(&line);
  }
  void start(uint32_t brr) {
    usart.write(kBrr, brr, 4);
    usart.write(kCr1, kUeReTe, 4);
    clock.advance_to(clock.now() + microseconds(200));
  }
  uint32_t isr() const { return usart.peek(kIsr); }

  Clock clock;
  GuestLog log;
  Usart usart{"USART1", clock, log, [] { return 16'000'000u; }};
  LineRecorder line{&clock};
};

struct PaceCase {
  uint32_t brr;
  Duration char_time;
  double bit_rate;
};

TEST_F(UsartTest, CharacterTimeFollowsBrrAndTheKernelClock) {
  const PaceCase cases[] = {
      {0x683, Duration(1'041'875'000), 16e6 / 1667},  // 9600 baud: 1.0419 ms
      {0x8B, Duration(86'875'000), 16e6 / 139},       // 115200 baud: 86.9 us
  };
  for (const PaceCase& c : cases) {
    usart.write(kCr1, 0, 4);
    start(c.brr);
    EXPECT_EQ(usart.char_time(), c.char_time);
    line.clear();
    const Duration t0 = clock.now();
    usart.write(kTdr, 'x', 4);
    clock.advance_to(t0 + c.char_time - nanoseconds(63));
    EXPECT_TRUE(line.chars().empty()) << "the stop bit has not ended yet";
    clock.advance_to(t0 + c.char_time);
    ASSERT_EQ(line.chars().size(), 1u);
    EXPECT_EQ(line.chars()[0].t, t0 + c.char_time);
    EXPECT_DOUBLE_EQ(line.chars()[0].rate, c.bit_rate);
  }
  EXPECT_TRUE(log.empty()) << log.text();
}

TEST_F(UsartTest, TwoBackToBackBytesThroughTdrAndTheShiftRegister) {
  start(0x683);
  const Duration t0 = clock.now(), ct = usart.char_time();
  usart.write(kTdr, 'A', 4);
  EXPECT_EQ(isr() & (kTxe | kTc), kTxe) << "A went straight to the shift register";
  usart.write(kTdr, 'B', 4);
  EXPECT_EQ(isr() & (kTxe | kTc), 0u) << "B waits in TDR";
  clock.advance_to(t0 + ct);
  EXPECT_EQ(isr() & (kTxe | kTc), kTxe) << "B moved on, A is out";
  clock.advance_to(t0 + 2 * ct);
  EXPECT_EQ(isr() & (kTxe | kTc), kTxe | kTc);
  ASSERT_EQ(line.chars().size(), 2u);
  EXPECT_EQ(line.chars()[0].data, 'A');
  EXPECT_EQ(line.chars()[1].data, 'B');
  EXPECT_EQ(line.chars()[1].t - line.chars()[0].t, ct);
  usart.write(kIcr, 1u << 6, 4);  // TCCF
  EXPECT_EQ(isr() & kTc, 0u);
  EXPECT_TRUE(log.empty()) << log.text();
}

TEST_F(UsartTest, ThreeCharactersWithoutARead) {
  start(0x683);
  for (uint16_t c : {'a', 'b', 'c'}) usart.receive_char(c, 9600);
  EXPECT_EQ(usart.peek(kRdr), 'a');
  EXPECT_EQ(isr() & (kRxne | kOre), kRxne | kOre) << "peek leaves RXNE set";
  EXPECT_EQ(usart.lost_chars(), 2u);
  EXPECT_EQ(usart.overruns(), 1u);

  EXPECT_EQ(usart.read(kRdr, 4), 'a');
  EXPECT_EQ(isr() & (kRxne | kOre), kOre) << "reading RDR clears RXNE, ORE stays";
  usart.write(kIcr, 1u << 3, 4);  // ORECF
  EXPECT_EQ(isr() & kOre, 0u);
  usart.receive_char('d', 9600);
  EXPECT_EQ(usart.read(kRdr, 4), 'd');
  EXPECT_EQ(isr() & (kRxne | kOre | kFe), 0u);
}

struct RateCase {
  double sender_rate;
  bool garbled;
};

TEST_F(UsartTest, RateMismatchGarblesTheCharacter) {
  const RateCase cases[] = {
      {115200, false}, {118000, false}, {112000, false}, {119500, true}, {9600, true}, {74880, true},
  };
  for (const RateCase& c : cases) {
    usart.write(kCr1, 0, 4);
    start(0x8B);
    usart.receive_char(0x41, c.sender_rate);
    EXPECT_EQ((isr() & kFe) != 0, c.garbled) << c.sender_rate;
    EXPECT_EQ(usart.read(kRdr, 4) == 0x41u, !c.garbled) << c.sender_rate;
    // The mismatch reaches the guest log too, as the terminal's does.
    EXPECT_EQ(log.text().find("garbled (FE)") != std::string::npos, c.garbled) << c.sender_rate << log.text();
    log.clear();
  }
}

TEST_F(UsartTest, AcknowledgesFollowTeAndRe) {
  usart.write(kBrr, 0x683, 4);
  usart.write(kCr1, kUeReTe, 4);
  EXPECT_EQ(isr() & (kTeack | kReack), 0u);
  clock.advance_to(microseconds(200));
  EXPECT_EQ(isr() & (kTeack | kReack), kTeack | kReack);
  usart.write(kCr1, 0x05, 4);  // TE off
  EXPECT_EQ(isr() & (kTeack | kReack), kReack);
}

TEST_F(UsartTest, ReceiverOffLosesCharacters) {
  usart.write(kBrr, 0x683, 4);
  usart.write(kCr1, 0x09, 4);  // UE, TE: no receiver
  usart.receive_char('x', 9600);
  EXPECT_EQ(isr() & kRxne, 0u);
  EXPECT_EQ(usart.lost_chars(), 1u);
  EXPECT_EQ(usart.overruns(), 0u);
}

TEST_F(UsartTest, DisablingCutsTheCharacterAndResetsTheFlags) {
  start(0x683);
  usart.write(kTdr, 'A', 4);
  usart.write(kTdr, 'B', 4);
  usart.receive_char('r', 9600);
  usart.write(kCr1, 0, 4);
  clock.advance_to(clock.now() + milliseconds(5));
  EXPECT_TRUE(line.chars().empty());
  EXPECT_EQ(isr(), 0xC0u);
}

struct ReportCase {
  uint32_t offset;
  uint32_t value;
  const char* logged;
};

TEST_F(UsartTest, ReportedWrites) {
  const ReportCase cases[] = {
      {kCr1, kUeReTe | 1u << 10, "PCE"},
      {kCr3, 1u << 12, "OVRDIS"},
      {kCr3, 1u << 7, "DMAT"},
      {kCr1, kUeReTe | 1u << 4, "IDLEIE"},
      {kBrr, 0x8B, "BRR written while UE=1"},
      {kIsr, 0, "read-only register ISR"},
  };
  for (const ReportCase& c : cases) {
    Clock clock2;
    GuestLog log2;
    Usart u{"USART2", clock2, log2, [] { return 16'000'000u; }};
    u.write(kBrr, 0x683, 4);
    u.write(kCr1, kUeReTe, 4);
    u.write(c.offset, c.value, 4);
    EXPECT_NE(log2.text().find(c.logged), std::string::npos) << c.logged << "\nlog: " << log2.text();
  }
}

TEST_F(UsartTest, TdrWithTheTransmitterOffIsReported) {
  usart.write(kBrr, 0x683, 4);
  usart.write(kTdr, 'x', 4);
  clock.advance_to(milliseconds(5));
  EXPECT_TRUE(line.chars().empty());
  EXPECT_NE(log.text().find("transmitter is off"), std::string::npos) << log.text();
}

// The interrupt request follows the flags and their enables; each step gives the line after it.
TEST_F(UsartTest, InterruptLineFollowsFlagsAndEnables) {
  std::vector<bool> edges;
  usart.connect_irq([&](bool level) { edges.push_back(level); });
  enum Op { kCr1Set, kCr1Clear, kCr3Set, kReceive, kReceiveGarbled, kReadRdr, kIcrWrite, kTdrWrite, kWait };
  struct Step {
    const char* what;
    Op op;
    uint32_t value;
    bool line;
  };
  constexpr uint32_t kRxneie = 1u << 5, kTcie = 1u << 6, kTxeie = 1u << 7, kEie = 1u << 0;
  const Step steps[] = {
      {"RXNEIE alone", kCr1Set, kRxneie, false},
      {"a character: RXNE", kReceive, 'a', true},
      {"read: RXNE clear", kReadRdr, 0, false},
      {"two characters: RXNE and ORE", kReceive, 'b', true},
      {"", kReceive, 'c', true},
      {"read: ORE alone keeps it", kReadRdr, 0, true},
      {"ORECF drops it", kIcrWrite, 1u << 3, false},
      {"RXNEIE off", kCr1Clear, kRxneie, false},
      {"a character without RXNEIE", kReceive, 'd', false},
      {"RXNEIE on with RXNE set", kCr1Set, kRxneie, true},
      {"", kReadRdr, 0, false},
      {"RXNEIE off", kCr1Clear, kRxneie, false},
      {"EIE: a garbled character (FE)", kCr3Set, kEie, false},
      {"", kReceiveGarbled, 'e', true},
      {"FECF", kIcrWrite, 1u << 1, false},
      {"", kReadRdr, 0, false},
      {"TXEIE with TXE set", kCr1Set, kTxeie, true},
      {"first byte to the shift register: TXE stays", kTdrWrite, 'x', true},
      {"second byte waits in TDR: TXE clear", kTdrWrite, 'y', false},
      {"TXE again once x is out", kWait, 1, true},
      {"TXEIE off", kCr1Clear, kTxeie, false},
      {"TCIE: y still on the wire", kCr1Set, kTcie, false},
      {"TC once y is out", kWait, 1, true},
      {"TCCF", kIcrWrite, 1u << 6, false},
  };
  usart.write(kCr3, 0, 4);
  start(0x683);
  for (const Step& st : steps) {
    switch (st.op) {
      case kCr1Set: usart.write(kCr1, usart.peek(kCr1) | st.value, 4); break;
      case kCr1Clear: usart.write(kCr1, usart.peek(kCr1) & ~st.value, 4); break;
      case kCr3Set: usart.write(kCr3, usart.peek(kCr3) | st.value, 4); break;
      case kReceive: usart.receive_char(static_cast<uint16_t>(st.value), 16e6 / 0x683); break;
      case kReceiveGarbled: usart.receive_char(static_cast<uint16_t>(st.value), 9600 * 1.2); break;
      case kReadRdr: usart.read(kRdr, 4); break;
      case kIcrWrite: usart.write(kIcr, st.value, 4); break;
      case kTdrWrite: usart.write(kTdr, st.value, 4); break;
      case kWait: clock.advance_to(clock.now() + usart.char_time()); break;
    }
    EXPECT_EQ(usart.irq(), st.line) << st.what;
  }
  ASSERT_FALSE(edges.empty());
  for (size_t i = 1; i < edges.size(); ++i) EXPECT_NE(edges[i], edges[i - 1]) << "the line reports changes only";
  // The implemented enables are no guest error; the one entry is the garbled character's.
  ASSERT_EQ(log.total(), 1u) << log.text();
  EXPECT_NE(log.entries()[0].find("garbled (FE)"), std::string::npos) << log.text();
}

TEST(UsartOnChip, PaceFollowsTheRccKernelClock) {
  Chip chip;
  chip.wr(0x40021034, 1u << 14);  // USART1EN
  chip.run_on_hsi16();
  chip.wr(0x4001380C, 0x683);
  EXPECT_DOUBLE_EQ(chip.usart1.bit_rate(), 16e6 / 1667);
  chip.wr(0x4002100C, (chip.rd(0x4002100C) & 0xF) | 4u << 11);  // PCLK2 = HCLK / 2
  EXPECT_DOUBLE_EQ(chip.usart1.bit_rate(), 8e6 / 1667);
}

}  // namespace
}  // namespace sim::test

// The tracer on a board: the GPIO pads, both USART TX lines, SPI1 and the module's TX line
// reach it through the models' taps, programmed by register writes as firmware would.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "sim/board/board.h"
#include "sim/devices/esp8266.h"
#include "sim/trace/pin_tracer.h"
#include "trace/vcd_reader.h"

namespace {

using sim::Duration;
using sim::microseconds;
using sim::milliseconds;
using sim::trace::PinTracer;
using trace_test::Change;
using trace_test::read_vcd;
using trace_test::Vcd;
using Changes = std::vector<Change>;

constexpr uint32_t kRcc = 0x40021000, kIopenr = kRcc + 0x2C, kApb2enr = kRcc + 0x34, kApb1enr = kRcc + 0x38;

uint64_t ns_of(Duration t) { return (t.count() + 500) / 1000; }

struct TracedBoard {
  sim::Board board;
  std::ostringstream out;
  std::unique_ptr<PinTracer> tracer = std::make_unique<PinTracer>(board.clock(), out);

  TracedBoard() { tracer->attach(board); }
  void wr(uint32_t addr, uint32_t v) { board.bus().write(addr, v, 4); }
  uint32_t rd(uint32_t addr) { return board.bus().read(addr, 4); }
  void set(uint32_t addr, uint32_t mask) { wr(addr, rd(addr) | mask); }
  void at(Duration t) { board.clock().advance_to(t); }
  Vcd finish() {
    at(board.clock().now() + milliseconds(3));
    tracer->finish();
    Vcd vcd = read_vcd(out.str());
    EXPECT_EQ(vcd.error, "");
    return vcd;
  }
};

// A pad as an output of its port, set high at 1 ms by BSRR.
struct PadCase {
  const char* name;
  uint32_t port;  // GPIO base
  unsigned iopen_bit;
  unsigned pin;
  friend void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }
};

class BoardPad : public ::testing::TestWithParam<PadCase> {};

TEST_P(BoardPad, AnOutputPadIsTracedWhenItChanges) {
  const PadCase& c = GetParam();
  TracedBoard t;
  t.set(kIopenr, 1u << c.iopen_bit);
  const uint32_t moder = t.rd(c.port);
  t.wr(c.port, (moder & ~(3u << (2 * c.pin))) | 1u << (2 * c.pin));  // output, low: as the pad floated
  t.at(milliseconds(1));
  const Duration set_at = t.board.clock().now();
  t.wr(c.port + 0x18, 1u << c.pin);  // BSRR
  const Vcd vcd = t.finish();
  EXPECT_EQ(vcd.initial.at(c.name), false);
  EXPECT_EQ(vcd.changes.at(c.name), (Changes{{ns_of(set_at), true}}));
  EXPECT_EQ(vcd.changes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Taps, BoardPad,
                         ::testing::Values(PadCase{"PA5", 0x50000000, 0, 5}, PadCase{"PB6", 0x50000400, 1, 6},
                                           PadCase{"PA8", 0x50000000, 0, 8}, PadCase{"PC7", 0x50000800, 2, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardTaps, TheButtonIsTracedFromItsPullUpLevel) {
  TracedBoard t;
  t.at(milliseconds(1));
  t.board.press_button();
  t.at(milliseconds(2));
  t.board.release_button();
  const Vcd vcd = t.finish();
  EXPECT_EQ(vcd.initial.at("PC13"), true) << "B1 released: the pull-up holds PC13 high";
  ASSERT_EQ(vcd.changes.at("PC13").size(), 2u);
  EXPECT_EQ(vcd.changes.at("PC13")[0].level, false);
}

// A USART at reset clocks (2.097152 MHz kernel clock), BRR 32: 65536 baud, 15258.79 ns a bit.
struct UsartCase {
  const char* pin;
  uint32_t base;
  uint32_t enable_reg;
  unsigned enable_bit;
  friend void PrintTo(const UsartCase& c, std::ostream* os) { *os << c.pin; }
};

class BoardUsart : public ::testing::TestWithParam<UsartCase> {};

TEST_P(BoardUsart, TxCharacterAtTheProgrammedRate) {
  const UsartCase& c = GetParam();
  TracedBoard t;
  t.set(c.enable_reg, 1u << c.enable_bit);
  t.wr(c.base + 0x0C, 32);            // BRR
  t.wr(c.base + 0x00, 1u | 1u << 3);  // UE, TE
  t.at(microseconds(100));            // TEACK
  const Duration sent = t.board.clock().now();
  t.wr(c.base + 0x28, 0x0F);  // TDR: bits 1 1 1 1 0 0 0 0
  const Vcd vcd = t.finish();
  const Duration bit(15258789);
  EXPECT_EQ(vcd.changes.at(c.pin), (Changes{{ns_of(sent), false},
                                            {ns_of(sent + bit), true},
                                            {ns_of(sent + Duration(5 * 15258789)), false},
                                            {ns_of(sent + Duration(9 * 15258789)), true}}));
}

INSTANTIATE_TEST_SUITE_P(Taps, BoardUsart,
                         ::testing::Values(UsartCase{"PA9", 0x40013800, kApb2enr, 14},
                                           UsartCase{"PA2", 0x40004400, kApb1enr, 17}),
                         [](const auto& info) { return std::string(info.param.pin); });

TEST(BoardTaps, Spi1FrameInMode2) {
  TracedBoard t;
  t.set(kApb2enr, 1u << 12);
  const uint32_t cr1 = 1u << 1 | 1u << 2 | 1u << 8 | 1u << 9;  // CPOL, MSTR, SSI, SSM; BR 0: PCLK / 2
  t.wr(0x40013000, cr1);
  t.wr(0x40013000, cr1 | 1u << 6);  // SPE
  t.at(microseconds(100));
  const Duration sent = t.board.clock().now();
  t.wr(0x4001300C, 0x80);
  const Vcd vcd = t.finish();
  const Duration bit(953674);  // 2 PCLK periods of 2.097152 MHz
  EXPECT_EQ(vcd.changes.at("PA7"), (Changes{{ns_of(sent), true}, {ns_of(sent + bit), false}}));
  const Changes& sck = vcd.changes.at("PB3");
  ASSERT_EQ(sck.size(), 16u);
  EXPECT_EQ(sck.front(), (Change{ns_of(sent + bit / 2), false}));
  EXPECT_EQ(sck.back(), (Change{ns_of(sent + bit * 8), true}));
}

TEST(BoardTaps, TheModulesTxIsPA10) {
  TracedBoard t;
  sim::Esp8266 module(t.board.clock(), &t.board.usart1());
  t.tracer->attach(module);
  t.at(milliseconds(1));
  const Duration sent = t.board.clock().now();
  module.inject("\xF0");  // bits 0 0 0 0 1 1 1 1 at the module's 9600 baud
  const Vcd vcd = t.finish();
  EXPECT_EQ(vcd.changes.at("PA10"), (Changes{{ns_of(sent), false}, {ns_of(sent + Duration(520833333)), true}}));
}

// The tracer takes its taps away when it goes: the models must not call into it afterwards
// (under AddressSanitizer a call would be a use after free).
TEST(BoardTaps, ATracerGoneLeavesNoTapBehind) {
  TracedBoard t;
  sim::Esp8266 module(t.board.clock(), &t.board.usart1());
  t.tracer->attach(module);
  t.tracer.reset();
  t.board.press_button();
  t.set(kApb1enr, 1u << 17);
  t.wr(0x4000440C, 18);  // 116508 baud, within the console's tolerance
  t.wr(0x40004400, 1u | 1u << 3);
  t.at(microseconds(100));
  t.wr(0x40004428, 0x41);
  module.inject("OK");
  t.at(milliseconds(5));
  EXPECT_TRUE(t.board.guest_log().empty()) << t.board.guest_log().text();
}

}  // namespace

// The pin tracer: UART and SPI edges at exact times, the reorder window, the pin list.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/trace/pin_tracer.h"
#include "trace/vcd_reader.h"

namespace {

using sim::Duration;
using sim::microseconds;
using sim::milliseconds;
using sim::nanoseconds;
using sim::trace::Pin;
using sim::trace::PinTracer;
using trace_test::Change;
using trace_test::read_vcd;
using trace_test::Vcd;
using Changes = std::vector<Change>;

// A 1 GHz core, so that the clock lands on every nanosecond asked for.
sim::Clock& at_1ghz(sim::Clock& clock) {
  clock.set_core_hz(1'000'000'000);
  return clock;
}

struct Traced {
  sim::Clock clock;
  std::ostringstream out;
  PinTracer tracer{at_1ghz(clock), out};

  Vcd finish() {
    tracer.finish();
    Vcd vcd = read_vcd(out.str());
    EXPECT_EQ(vcd.error, "") << out.str().substr(0, 2000);
    return vcd;
  }
};

struct UartCase {
  const char* name;
  Pin pin;
  uint16_t data;
  double rate;
  Duration start;
  Changes expected;  // ns: start bit, data bits LSB first, stop bit
  friend void PrintTo(const UartCase& c, std::ostream* os) { *os << c.name; }
};

class UartFrame : public ::testing::TestWithParam<UartCase> {};

TEST_P(UartFrame, EdgesAtTheSendersBitTimes) {
  const UartCase& c = GetParam();
  Traced t;
  t.clock.advance_to(c.start);
  t.tracer.uart_char(c.pin, c.start, c.data, c.rate);
  t.clock.advance_to(c.start + milliseconds(2));
  const Vcd vcd = t.finish();
  EXPECT_EQ(vcd.initial.at(sim::trace::name_of(c.pin)), true) << "a UART line idles high";
  EXPECT_EQ(vcd.changes.at(sim::trace::name_of(c.pin)), c.expected);
  EXPECT_EQ(vcd.changes.size(), 1u) << "only the line that carried the character changes";
}

INSTANTIATE_TEST_SUITE_P(
    Tracer, UartFrame,
    ::testing::Values(
        // clang-format off
        // 'A' = 0x41 at 9600 baud: bits 1 0 0 0 0 0 1 0, 104166.7 ns each.
        UartCase{"A_9600_PA9", Pin::kPA9, 0x41, 9600.0, milliseconds(1),
                 {{1000000, false}, {1104167, true}, {1208333, false}, {1729167, true}, {1833333, false},
                  {1937500, true}}},
        // CR = 0x0D at 16 MHz / BRR 139 (115107.9 baud, 8687.5 ns a bit): bits 1 0 1 1 0 0 0 0.
        UartCase{"CR_BRR139_PA2", Pin::kPA2, 0x0D, 16e6 / 139, milliseconds(2),
                 {{2000000, false}, {2008688, true}, {2017375, false}, {2026063, true}, {2043438, false},
                  {2078188, true}}},
        // 'U' = 0x55 at the module's 9600: every bit differs from the one before.
        UartCase{"U_9600_PA10", Pin::kPA10, 0x55, 9600.0, milliseconds(3),
                 {{3000000, false}, {3104167, true}, {3208333, false}, {3312500, true}, {3416667, false},
                  {3520833, true}, {3625000, false}, {3729167, true}, {3833333, false}, {3937500, true}}}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

struct SpiCase {
  const char* name;
  unsigned mode;  // CPOL << 1 | CPHA
  unsigned bits;
  uint16_t value;
  Duration bit_period;
  Changes mosi;
  size_t sck_edges;
  Changes sck_first;  // the clock's first edges
  Change sck_last;
  friend void PrintTo(const SpiCase& c, std::ostream* os) { *os << c.name; }
};

class SpiFrame : public ::testing::TestWithParam<SpiCase> {};

TEST_P(SpiFrame, ClockAndDataEdges) {
  const SpiCase& c = GetParam();
  Traced t;
  const Duration start = microseconds(10);
  t.clock.advance_to(start);
  t.tracer.spi_frame(start, c.value, c.bits, c.bit_period, c.mode);
  t.clock.advance_to(start + milliseconds(2));
  const Vcd vcd = t.finish();
  EXPECT_EQ(vcd.initial.at("PB3"), true);
  EXPECT_EQ(vcd.initial.at("PA7"), false);
  EXPECT_EQ(vcd.changes.at("PA7"), c.mosi);
  const Changes& sck = vcd.changes.at("PB3");
  ASSERT_EQ(sck.size(), c.sck_edges);
  EXPECT_EQ(Changes(sck.begin(), sck.begin() + static_cast<long>(c.sck_first.size())), c.sck_first);
  EXPECT_EQ(sck.back(), c.sck_last);
}

INSTANTIATE_TEST_SUITE_P(
    Tracer, SpiFrame,
    ::testing::Values(
        // clang-format off
        // This board's display frames: mode 2, 0x3A (COLMOD) = 0 0 1 1 1 0 1 0 at 4 MHz. The data
        // bit is set at the start of its 250 ns and sampled on the falling edge 125 ns later.
        SpiCase{"Mode2_8bit_0x3A", 2, 8, 0x3A, nanoseconds(250),
                {{10500, true}, {11250, false}, {11500, true}, {11750, false}},
                16, {{10125, false}, {10250, true}, {10375, false}, {10500, true}}, {12000, true}},
        // Mode 0: the clock first drops to its idle level, then rises in the middle of each bit.
        SpiCase{"Mode0_8bit_0x81", 0, 8, 0x81, nanoseconds(500),
                {{10000, true}, {10500, false}, {13500, true}},
                17, {{10000, false}, {10250, true}, {10500, false}}, {14000, false}},
        // Mode 3, 16 bits: the data changes on the first (falling) edge, sampled on the rising one.
        SpiCase{"Mode3_16bit_0x8001", 3, 16, 0x8001, nanoseconds(500),
                {{10000, true}, {10500, false}, {17500, true}},
                32, {{10000, false}, {10250, true}, {10500, false}}, {17750, true}}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

// Characters are reported as they begin, pads as they change; a report may also come a little
// after its time. The file still lists every edge in time order.
TEST(TracerOrder, EdgesOfDifferentLinesLeaveInTimeOrder) {
  Traced t;
  t.clock.advance_to(milliseconds(1));
  t.tracer.uart_char(Pin::kPA9, milliseconds(1), 0x00, 9600.0);  // low until its stop bit at 1.9375 ms
  t.clock.advance_to(microseconds(1500));
  t.tracer.pad_changed('A', 5, true);  // LD2 on, in the middle of the character
  t.tracer.pad_changed('B', 4, true);  // not a traced pin
  t.clock.advance_to(microseconds(1600));
  t.tracer.uart_char(Pin::kPA2, microseconds(1100), 0xFF, 9600.0);  // reported 0.5 ms late
  t.clock.advance_to(milliseconds(3));
  const Vcd vcd = t.finish();
  EXPECT_EQ(vcd.changes.at("PA9"), (Changes{{1000000, false}, {1937500, true}}));
  EXPECT_EQ(vcd.changes.at("PA5"), (Changes{{1500000, true}}));
  EXPECT_EQ(vcd.changes.at("PA2"), (Changes{{1100000, false}, {1204167, true}}));
  EXPECT_EQ(vcd.marks, (std::vector<uint64_t>{0, 1000000, 1100000, 1204167, 1500000, 1937500, 3000000}));
  EXPECT_EQ(t.tracer.late_edges(), 0u);
}

TEST(TracerOrder, AReportOlderThanTheWindowIsMovedUpAndCounted) {
  Traced t;
  t.clock.advance_to(milliseconds(5));
  t.tracer.pad_changed('A', 5, true);  // written once the clock is 1 ms further
  t.clock.advance_to(milliseconds(7));
  t.tracer.pad_changed('A', 5, false);
  // 2.5 ms late: its start bit lies behind the 5 ms already written, its stop bit does not.
  t.tracer.uart_char(Pin::kPA9, microseconds(4500), 0x00, 9600.0);
  const Vcd vcd = t.finish();
  EXPECT_EQ(t.tracer.late_edges(), 1u);
  EXPECT_EQ(vcd.changes.at("PA9"), (Changes{{5000000, false}, {5437500, true}}));
}

// Back-to-back characters for 2 s of virtual time: the window holds about 1 ms of the line.
TEST(TracerOrder, TheWindowStaysSmallInALongRun) {
  Traced t;
  const double rate = 115200.0;
  const Duration char_time(static_cast<uint64_t>(10e12 / rate));
  size_t most = 0, chars = 0;
  for (Duration at = milliseconds(1); at < sim::seconds(2); at += char_time, ++chars) {
    t.clock.advance_to(at);
    t.tracer.uart_char(Pin::kPA2, at, 0x55, rate);
    most = std::max(most, t.tracer.pending_edges());
  }
  EXPECT_LE(most, 140u) << "1 ms of 115200 baud and the character under way: 12.5 characters of 10 edges";
  EXPECT_GT(t.tracer.bytes_written(), 1'000'000u) << "the file is written as the run goes";
  const Vcd vcd = t.finish();
  EXPECT_GE(vcd.changes.at("PA2").size(), 10 * (chars - 1));  // the last one ends after the run
  EXPECT_LE(vcd.changes.at("PA2").size(), 10 * chars);
}

TEST(TracerPins, ParsesAListAndRefusesUnknownNames) {
  struct Case {
    const char* list;
    const char* error;  // part of the message, or "" when the list is good
    size_t count;
  };
  const Case cases[] = {
      {"PA9,PA2", "", 2},           {"PA9,PA10,PA2,PA3,PB3,PA7,PB6,PA8,PC7,PA5,PC13", "", 11},
      {"PA9,PA9", "", 1},           {"PB4", "no pin 'PB4'", 0},
      {"pa9", "no pin 'pa9'", 0},   {"PA9,,PA2", "an empty pin name", 0},
      {"", "an empty pin name", 0},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto pins = sim::trace::parse_pins(c.list, error);
    if (*c.error == '\0') {
      ASSERT_TRUE(pins.has_value()) << c.list << ": " << error;
      EXPECT_EQ(pins->count(), c.count) << c.list;
    } else {
      EXPECT_FALSE(pins.has_value()) << c.list;
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find("PA9,PA10,PA2,PA3,PB3,PA7,PB6,PA8,PC7,PA5,PC13"), std::string::npos)
          << "the message lists the valid names: " << error;
    }
  }
}

TEST(TracerPins, OnlyTheChosenPinsAreInTheFile) {
  sim::Clock clock;
  std::ostringstream out;
  std::string error;
  PinTracer tracer(at_1ghz(clock), out, *sim::trace::parse_pins("PA2,PA5", error));
  clock.advance_to(milliseconds(1));
  tracer.uart_char(Pin::kPA9, milliseconds(1), 0x00, 9600.0);
  tracer.spi_frame(milliseconds(1), 0xFF, 8, nanoseconds(250), 2);
  tracer.uart_char(Pin::kPA2, milliseconds(1), 0x00, 9600.0);
  tracer.finish();
  const Vcd vcd = read_vcd(out.str());
  ASSERT_EQ(vcd.error, "");
  EXPECT_EQ(vcd.names, (std::vector<std::string>{"PA2", "PA5"}));
  EXPECT_EQ(vcd.changes.size(), 1u);
  EXPECT_EQ(vcd.changes.at("PA2").size(), 1u) << "the character ends after the run";
}

}  // namespace

// The trace of a bring-up read by an independent decoder: sigrok-cli's VCD input with its uart
// and spi protocol decoders finds the six AT commands on PA9, the module's answers on PA10 and
// the display's start-up commands on the SPI pins (the console on PA2:
// tests/e2e/trace_option_test.cpp). The display's start-up runs on both back ends, the serial
// lines on the host back end only: the first second of every run holds the screen fill (150 000
// SPI frames), which alone takes the ARM image under ASan past the few seconds a case may take.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "common/backends.h"
#include "common/sigrok.h"
#include "sim/trace/pin_tracer.h"

namespace {

using sim::Duration;
using sim::milliseconds;
using sim::seconds;
using sim::test::Kind;

class SigrokDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("netlamp_trace_" + std::to_string(getpid()) + "_" +
                                                      std::to_string(reinterpret_cast<uintptr_t>(this)) + ".vcd");
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // The firmware from reset with `pins` traced until `done` holds or `limit` passes.
  void record(Kind kind, const std::string& pins, const std::function<bool()>& done, Duration limit) {
    std::ofstream file(path_, std::ios::binary);
    std::string error;
    sim::trace::PinTracer tracer(board_.clock(), file, *sim::trace::parse_pins(pins, error));
    tracer.attach(board_);
    tracer.attach(board_.module());
    rig_.start(kind);
    rig_.run_until(done, limit);
    ASSERT_FALSE(rig_.cpu().halted()) << rig_.cpu().halt().text;
    tracer.finish();
    ASSERT_TRUE(tracer.ok());
  }

  // sigrok-cli on the trace.
  std::string decode(const std::string& input, const std::string& decoder, const std::string& annotation) {
    const sim::test::SigrokResult r = sim::test::sigrok_decode(path_.string(), input, decoder, annotation);
    EXPECT_TRUE(r.ok) << r.text;
    return r.bytes;
  }

  sim::test::Rig rig_{sim::test::Rig::Unstarted{}};  // started by record(), the tracer attached first
  sim::VirtualBoard& board_ = rig_.board;
  std::filesystem::path path_;
};

// The VCD's 1 ns steps would make sigrok generate a billion samples a second: it samples at
// 1 MHz (downsample) here, a hundred samples a bit at 9600 baud, and shortens idle stretches.
constexpr const char* kSlowUart = ":downsample=1000:compress=20000";

TEST_F(SigrokDecode, TheSixAtCommandsOnPA9AndTheModulesAnswersOnPA10) {
  const auto* usart1 = &board_.usart1();
  record(
      Kind::kHost, "PA9,PA10", [usart1] { return usart1->chars_sent() >= 67; }, seconds(20));
  EXPECT_EQ(decode(kSlowUart, "uart:rx=PA9:baudrate=9600", "uart=rx-data"),
            "AT\r\nAT+RST\r\nAT+CWMODE=2\r\nAT+CIFSR\r\nAT+CIPMUX=1\r\nAT+CIPSERVER=1,80\r\n");
  const std::string answers = decode(kSlowUart, "uart:rx=PA10:baudrate=9600", "uart=rx-data");
  for (const char* part : {"AT\r\n\r\nOK\r\nAT+RST\r\n\r\nOK\r\n", "\r\nready\r\n", "AT+CWMODE=2\r\n\r\nOK\r\n",
                           "+CIFSR:APIP,\"192.168.4.1\"", "AT+CIPMUX=1\r\n\r\nOK\r\n"})
    EXPECT_NE(answers.find(part), std::string::npos) << part << " not in " << answers;
}

class SigrokDecodeBoth : public SigrokDecode, public ::testing::WithParamInterface<Kind> {};

// The display's start-up table on the wire, read with chip select: mode 2 at 4 MHz, sampled at
// 100 MHz. The screen fill that follows is left out (it is most of a full trace's volume).
TEST_P(SigrokDecodeBoth, TheDisplayStartUpOnTheSpiPins) {
  const sim::Spi* spi = &board_.spi1();
  record(
      GetParam(), "PB3,PA7,PB6", [spi] { return spi->frames() >= 61; }, seconds(1));
  const std::string bytes =
      decode(":downsample=10:compress=100000", "spi:clk=PB3:mosi=PA7:cs=PB6:cpol=1:cpha=0", "spi=mosi-data");
  const std::string expected = {'\x3A', '\x55',                                  // COLMOD 16 bits a pixel
                                '\xB2', '\x0C', '\x0C', '\x00', '\x33', '\x33',  // PORCTRL
                                '\x36', '\x00',                                  // MADCTL
                                '\xB7', '\x35', '\xBB', '\x19', '\xC0', '\x2C', '\xC2', '\x01', '\xC3',
                                '\x12', '\xC4', '\x20', '\xC6', '\x0F', '\xD0', '\xA4', '\xA1'};
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Backends, SigrokDecodeBoth, sim::test::kBothBackends, sim::test::BackendName());

}  // namespace

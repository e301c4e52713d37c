// Helpers of the display tests: firmware bodies run on the shared rig's host back end, the panel's
// wire log as text, and golden images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/rig.h"
#include "sim/devices/png.h"
#include "sim/devices/st7789.h"

#include "lcd.h"

namespace display_test {

using Frame = sim::St7789::Frame;
using Transaction = sim::St7789::Transaction;

// One chip-select period as text: C2A = command byte (D/C low), D0A = data byte, W001F = 16-bit
// data frame, X1234 = 16-bit frame with D/C low. Empty period: "".
std::string wire_text(const Transaction& t);
// Every chip-select period, as text.
std::vector<std::string> wire_texts(const sim::St7789& panel);

// Lengths of the runs of frames that follow each other back to back on the wire: within one
// HAL_SPI_Transmit the next frame starts as the last one ends; between two the link idles.
std::vector<size_t> bursts(const std::vector<Frame>& frames);

// Expected periods, as the text wire_text gives.
std::string cmd(uint8_t code, std::initializer_list<uint8_t> args = {});
std::string data8(std::initializer_list<uint8_t> bytes);
std::string data16(unsigned count, uint16_t value);
// The three periods of an address window: CASET, RASET, RAMWR.
std::vector<std::string> window(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);

// The start of main up to the display: HAL, clock tree, pins (the display's three lines driven
// low) and SPI1, by main's own functions; then CS high, as the display start-up begins. Called
// on the firmware's thread.
void board_setup_for_display();

// The shared rig (the module off the line), its firmware entries run one at a time. One per
// case: the models keep their state.
class DisplayRig {
 public:
  DisplayRig() = default;
  ~DisplayRig() { EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text(); }
  DisplayRig(const DisplayRig&) = delete;
  DisplayRig& operator=(const DisplayRig&) = delete;

  // Runs `body` on the firmware's thread on a freshly reset firmware: first the board set-up,
  // the panel's reset released and its recovery waited out, with `bound` also LCD_bind() (the
  // state LCD_init leaves, without the screen clear, whose full-screen fill per test would make
  // the suite slow under sanitizers); then the panel's logs are cleared, then `body`.
  // Fails the test unless `body` returns within `limit` of virtual time.
  void run_firmware(const std::function<void()>& body, bool bound = false, sim::Duration limit = sim::seconds(10));

 private:
  sim::test::Rig rig_{sim::test::Rig::Unstarted{}, /*with_module=*/false};  // back ends of run_firmware's own

 public:
  sim::Board& board = rig_.board;
  sim::St7789& panel = rig_.panel;
  sim::Duration body_started{0};
  sim::Duration body_ended{0};
};

class DisplayTest : public ::testing::Test, public DisplayRig {};

// The golden image `name` (tests/display/golden/<name>.png) compared pixel for pixel with
// `image`; with NETLAMP_UPDATE_GOLDEN=1 in the environment it is written instead.
::testing::AssertionResult matches_golden(const sim::Rgb565Image& image, const std::string& name);

}  // namespace display_test

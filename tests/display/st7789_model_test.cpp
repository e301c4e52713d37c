// The ST7789 panel model on its own, fed frame by frame: decoding, window, memory access order,
// pixel formats, what a viewer sees, reset and timing, and what it reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/guest_log.h"
#include "sim/devices/png.h"
#include "sim/devices/st7789.h"

namespace {

using sim::microseconds;
using sim::milliseconds;

// A panel out of reset and past its recovery, with a clock and the helpers to talk to it.
struct PanelRig {
  PanelRig() {
    p.chip_select(true);
    p.reset_line(true);
    wait(milliseconds(120));
  }
  void wait(sim::Duration d) { clock.advance_to(clock.now() + d); }
  // One command with its parameters in one chip-select period, 8-bit frames.
  void cmd(uint8_t code, std::initializer_list<uint8_t> args = {}) {
    p.chip_select(false);
    p.frame(code, 8, false, 2);
    for (uint8_t a : args) p.frame(a, 8, true, 2);
    p.chip_select(true);
  }
  void pixels16(std::initializer_list<uint16_t> values) {
    p.chip_select(false);
    for (uint16_t v : values) p.frame(v, 16, true, 2);
    p.chip_select(true);
  }
  void window(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    cmd(0x2A, {static_cast<uint8_t>(x0 >> 8), static_cast<uint8_t>(x0), static_cast<uint8_t>(x1 >> 8),
               static_cast<uint8_t>(x1)});
    cmd(0x2B, {static_cast<uint8_t>(y0 >> 8), static_cast<uint8_t>(y0), static_cast<uint8_t>(y1 >> 8),
               static_cast<uint8_t>(y1)});
    cmd(0x2C);
  }
  // Awake, displaying, 16 bpp, true colours: what the firmware's start-up leaves.
  void start() {
    cmd(0x3A, {0x55});
    cmd(0x21);
    cmd(0x11);
    wait(milliseconds(5));
    cmd(0x29);
  }
  void expect_log_mentions(const std::string& text) {
    bool found = false;
    for (const auto& e : log.entries()) found = found || e.find(text) != std::string::npos;
    EXPECT_TRUE(found) << "no guest-log entry with \"" << text << "\" in:\n" << log.text();
    log.clear();
  }

  sim::Clock clock;
  sim::GuestLog log;
  sim::St7789 p{clock, log};
};

class Panel : public ::testing::Test, public PanelRig {};

TEST_F(Panel, WindowFillsRowByRowAndWrapsToItsStart) {
  start();
  window(10, 5, 12, 6);
  pixels16({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(p.pixel(10, 5), 7) << "the seventh pixel wrapped to (XS, YS)";
  EXPECT_EQ(p.pixel(11, 5), 2);
  EXPECT_EQ(p.pixel(12, 5), 3);
  EXPECT_EQ(p.pixel(10, 6), 4);
  EXPECT_EQ(p.pixel(12, 6), 6);
  EXPECT_EQ(p.pixel(13, 5), 0);
  EXPECT_TRUE(log.empty()) << log.text();
}

TEST_F(Panel, WritesOffThePanelAreDroppedAndTheCounterGoesOn) {
  start();
  window(238, 0, 241, 1);
  pixels16({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(p.pixel(238, 0), 1);
  EXPECT_EQ(p.pixel(239, 0), 2);
  EXPECT_EQ(p.pixel(0, 1), 0) << "columns 240 and 241 do not wrap onto the next row";
  EXPECT_EQ(p.pixel(238, 1), 5);
  EXPECT_EQ(p.pixel(239, 1), 6);
  EXPECT_TRUE(log.empty()) << log.text();
}

TEST_F(Panel, SixteenBitFrameIsTwoBytesHighFirstAndParametersSpanChipSelectPeriods) {
  start();
  p.clear_logs();
  // CASET split over two chip-select periods, RASET sent as two 16-bit frames.
  p.chip_select(false);
  p.frame(0x2A, 8, false, 2);
  p.frame(0x00, 8, true, 2);
  p.chip_select(true);
  p.chip_select(false);
  for (uint8_t b : {0x07, 0x00, 0x07}) p.frame(b, 8, true, 2);
  p.chip_select(true);
  p.chip_select(false);
  p.frame(0x2B, 8, false, 2);
  p.frame(0x0009, 16, true, 2);
  p.frame(0x0009, 16, true, 2);
  p.frame(0x2C, 8, false, 2);
  p.frame(0xF8, 8, true, 2);
  p.frame(0x1F, 8, true, 2);
  p.chip_select(true);
  EXPECT_EQ(p.window().xs, 7);
  EXPECT_EQ(p.window().ye, 9);
  EXPECT_EQ(p.pixel(7, 9), 0xF81F);
  EXPECT_EQ(p.frames(), 11u);
  EXPECT_EQ(p.bytes(), 13u);
  EXPECT_EQ(p.spi_mode(), 2u);
}

TEST_F(Panel, FramesWithChipSelectHighOrInResetAreIgnored) {
  start();
  window(0, 0, 0, 0);
  p.frame(0x1234, 16, true, 2);  // CS high
  EXPECT_EQ(p.pixel(0, 0), 0);
  EXPECT_EQ(p.ignored_frames(), 1u);
  expect_log_mentions("CS high");

  p.reset_line(false);
  p.chip_select(false);
  p.frame(0x29, 8, false, 2);
  EXPECT_EQ(p.ignored_frames(), 2u);
  ASSERT_EQ(p.timing_violations().size(), 1u);
  EXPECT_NE(p.timing_violations()[0].what.find("RST is low"), std::string::npos) << p.timing_violations()[0].what;
}

TEST_F(Panel, MemoryAccessControlMirrorsAndExchanges) {
  struct Case {
    uint8_t madctl;
    uint16_t x, y;    // logical address written
    int px, py;       // where it lands in the panel's memory
    uint16_t stored;  // the value written is 0xF800 (red)
  };
  const Case cases[] = {
      {0x00, 5, 3, 5, 3, 0xF800}, {0x40, 5, 3, 234, 3, 0xF800}, {0x80, 5, 3, 5, 316, 0xF800},
      {0x20, 5, 3, 3, 5, 0xF800}, {0x60, 0, 0, 0, 319, 0xF800}, {0x20, 300, 200, 200, 300, 0xF800},
      {0x08, 5, 3, 5, 3, 0x001F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "MADCTL 0x" << std::hex << int{c.madctl});
    sim::Clock clock2;
    sim::GuestLog log2;
    sim::St7789 q{clock2, log2};
    q.reset_line(true);
    clock2.advance_to(clock2.now() + milliseconds(200));
    auto send = [&](uint8_t code, std::initializer_list<uint8_t> args) {
      q.chip_select(false);
      q.frame(code, 8, false, 2);
      for (uint8_t a : args) q.frame(a, 8, true, 2);
    };
    send(0x3A, {0x55});
    send(0x36, {c.madctl});
    send(0x2A, {static_cast<uint8_t>(c.x >> 8), static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.x >> 8),
                static_cast<uint8_t>(c.x)});
    send(0x2B, {static_cast<uint8_t>(c.y >> 8), static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.y >> 8),
                static_cast<uint8_t>(c.y)});
    send(0x2C, {0xF8, 0x00});
    EXPECT_EQ(q.pixel(c.px, c.py), c.stored);
    EXPECT_TRUE(log2.empty()) << log2.text();
  }
}

TEST_F(Panel, PixelFormats) {
  // Reset state is 18 bpp: three bytes a pixel, six bits a channel in the top of each byte.
  window(0, 0, 1, 0);
  p.chip_select(false);
  for (uint8_t b : {0xFC, 0x00, 0x00, 0x00, 0xFC, 0xFC}) p.frame(b, 8, true, 2);
  p.chip_select(true);
  EXPECT_EQ(p.pixel(0, 0), 0xF800);
  EXPECT_EQ(p.pixel(1, 0), 0x07FF);
  cmd(0x3A, {0x53});
  expect_log_mentions("COLMOD 0x53");
}

TEST_F(Panel, WhatTheViewerSees) {
  start();
  window(0, 0, 0, 0);
  pixels16({0xF800});
  window(0, 10, 0, 10);
  pixels16({0x8410});
  EXPECT_EQ(p.visible_pixel(0, 0), 0xF800) << "inversion on: true colours on this IPS panel";
  cmd(0x20);
  EXPECT_EQ(p.visible_pixel(0, 0), 0x07FF) << "inversion off: every colour inverted";
  cmd(0x21);
  cmd(0x39);
  EXPECT_EQ(p.visible_pixel(0, 10), 0xFFFF) << "idle: only the top bit of each channel";
  cmd(0x38);
  cmd(0x30, {0x00, 0x05, 0x00, 0x0A});
  cmd(0x12);
  EXPECT_EQ(p.visible_pixel(0, 0), 0x0000) << "outside the partial area";
  EXPECT_EQ(p.visible_pixel(0, 10), 0x8410);
  cmd(0x13);
  EXPECT_EQ(p.visible_pixel(0, 0), 0xF800);
  cmd(0x28);
  EXPECT_EQ(p.visible_pixel(0, 0), 0x0000) << "display off";
  cmd(0x29);
  wait(milliseconds(120));  // SLPIN no sooner than 120 ms after SLPOUT
  cmd(0x10);
  EXPECT_EQ(p.visible_pixel(0, 0), 0x0000) << "sleep";
  EXPECT_TRUE(log.empty()) << log.text();
}

TEST_F(Panel, IdleModeKeepsOnlyTopBits) {
  start();
  window(0, 0, 0, 0);
  pixels16({0x7BEF});  // every channel just below half
  cmd(0x39);
  EXPECT_EQ(p.visible_pixel(0, 0), 0x0000);
}

TEST_F(Panel, HardwareResetRestoresDefaultsAndKeepsMemory) {
  start();
  window(3, 3, 3, 3);
  pixels16({0x1234});
  cmd(0x36, {0x40});
  p.reset_line(false);
  wait(microseconds(20));
  p.reset_line(true);
  EXPECT_TRUE(p.sleeping());
  EXPECT_FALSE(p.display_on());
  EXPECT_FALSE(p.inverted());
  EXPECT_EQ(p.madctl(), 0x00);
  EXPECT_EQ(p.colmod(), 0x66);
  EXPECT_EQ(p.window().xe, 239);
  EXPECT_EQ(p.window().ye, 319);
  EXPECT_EQ(p.pixel(3, 3), 0x1234);
  for (const auto& v : p.timing_violations()) ADD_FAILURE() << v.what;
}

TEST_F(Panel, TimingDeparturesAreRecorded) {
  struct Case {
    const char* name;
    std::function<void(PanelRig&)> steps;
    std::string violation;  // start of the first record; "" for none
  };
  const std::vector<Case> cases = {
      {"short reset pulse",
       [](PanelRig& t) {
         t.p.reset_line(false);
         t.wait(microseconds(5));
         t.p.reset_line(true);
       },
       "reset pulse of 5."},
      {"command during the reset recovery",
       [](PanelRig& t) {
         t.p.reset_line(false);
         t.wait(milliseconds(1));
         t.p.reset_line(true);
         t.wait(milliseconds(100));
         t.cmd(0x3A, {0x55});
       },
       "COLMOD (0x3A) 100.000 ms after the reset pulse"},
      {"command right after SLPOUT",
       [](PanelRig& t) {
         t.cmd(0x11);
         t.wait(milliseconds(1));
         t.cmd(0x29);
       },
       "DISPON (0x29) 1.000 ms after SLPOUT"},
      {"SLPIN soon after SLPOUT",
       [](PanelRig& t) {
         t.cmd(0x11);
         t.wait(milliseconds(10));
         t.cmd(0x10);
       },
       "SLPIN (0x10) 10.000 ms after SLPOUT"},
      {"SLPOUT soon after SWRESET",
       [](PanelRig& t) {
         t.cmd(0x01);
         t.wait(milliseconds(6));
         t.cmd(0x11);
       },
       "SLPOUT (0x11) 6.000 ms after SWRESET"},
      {"waits kept",
       [](PanelRig& t) {
         t.cmd(0x01);
         t.wait(milliseconds(120));
         t.cmd(0x11);
         t.wait(milliseconds(5));
         t.cmd(0x29);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelRig t;
    t.p.clear_logs();
    c.steps(t);
    if (c.violation.empty()) {
      EXPECT_TRUE(t.p.timing_violations().empty()) << t.p.timing_violations()[0].what;
    } else {
      ASSERT_FALSE(t.p.timing_violations().empty());
      EXPECT_EQ(t.p.timing_violations()[0].what.substr(0, c.violation.size()), c.violation)
          << t.p.timing_violations()[0].what;
    }
  }
}

TEST_F(Panel, CommandLogHoldsCodesParametersAndDataCounts) {
  start();
  p.clear_logs();
  wait(milliseconds(3));
  window(0, 0, 1, 0);
  pixels16({1, 2});
  ASSERT_EQ(p.commands().size(), 3u);
  EXPECT_EQ(p.commands()[0].code, 0x2A);
  EXPECT_EQ(p.commands()[0].args, (std::vector<uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(p.commands()[2].code, 0x2C);
  EXPECT_EQ(p.commands()[2].data_bytes, 4u);
  EXPECT_GE(p.commands()[0].t, milliseconds(3));
  EXPECT_STREQ(sim::St7789::command_name(0x2C), "RAMWR");
}

TEST_F(Panel, ReportsWhatTheControllerWouldNotTake) {
  struct Case {
    std::function<void(PanelRig&)> send;
    std::string report;
  };
  const std::vector<Case> cases = {
      {[](PanelRig& t) { t.cmd(0x77); }, "unknown command code 0x77"},
      {[](PanelRig& t) { t.cmd(0x04); }, "RDDID reads"},
      {[](PanelRig& t) {
         t.cmd(0x2A, {0, 1});
         t.cmd(0x00);
       },
       "CASET ended after 2 of its 4"},
      {[](PanelRig& t) { t.cmd(0x29, {1}); }, "DISPON takes 0 parameter bytes"},
      {[](PanelRig& t) {
         t.cmd(0x2A, {0, 9, 0, 1});
         t.cmd(0x2C);
       },
       "a start after its end"},
      {[](PanelRig& t) {
         t.cmd(0x3A, {0x55});
         t.cmd(0x2C, {0x12});
         t.cmd(0x00);
       },
       "inside a pixel"},
      {[](PanelRig& t) { t.p.frame(0x12, 8, true, 2); }, "CS high"},
      {[](PanelRig& t) {
         t.p.chip_select(false);
         t.p.frame(0x12, 9, true, 2);
       },
       "9-bit frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    PanelRig t;
    c.send(t);
    t.expect_log_mentions(c.report);
  }
}

// The wire log is bounded by frames: old chip-select periods fall out whole once it holds twice
// its limit, and one period of twice the limit keeps its first frames; the counters go on.
TEST_F(Panel, WireLogKeepsTheNewestPeriodsWithinItsLimitAndCountsTheRest) {
  struct Case {
    const char* what;
    uint64_t limit;
    int periods;       // CASET periods of 5 frames each
    size_t kept;       // periods retained
    uint64_t logged;   // frames retained
    uint64_t dropped;  // frames fallen out or not kept
    bool truncated;
  };
  const Case cases[] = {
      {"within the limit, all kept", 100, 10, 10, 50, 0, false},
      {"twice the limit reached: back to the limit", 10, 5, 3, 15, 10, false},
      {"a long run stays between the limit and twice it", 10, 999, 3, 15, 4980, false},
      {"a period longer than the limit is kept whole", 3, 1, 1, 5, 0, false},
      {"a period of twice the limit keeps its first frames", 2, 1, 1, 4, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelRig t;
    t.p.set_wire_log_limit(c.limit);
    for (int i = 0; i < c.periods; ++i) t.cmd(0x2A, {0, 0, 0, static_cast<uint8_t>(i)});
    EXPECT_EQ(t.p.frames(), 5u * c.periods);
    EXPECT_EQ(t.p.transactions().size(), c.kept);
    uint64_t logged = 0;
    for (const auto& tr : t.p.transactions()) logged += tr.frames.size();
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(t.p.wire_log_frames(), c.logged);
    EXPECT_EQ(t.p.dropped().frames, c.dropped);
    EXPECT_EQ(t.p.dropped().transactions, static_cast<uint64_t>(c.periods) - c.kept);
    EXPECT_EQ(t.p.wire_log_truncated(), c.truncated);
    // The newest period is the last one sent.
    EXPECT_EQ(t.p.transactions().back().frames.back().value, c.truncated ? 0 : (c.periods - 1) & 0xFF);
  }
}

TEST_F(Panel, CommandLogKeepsTheNewestCommandsAndCountsTheRest) {
  start();
  p.clear_logs();
  const int n = 3 * static_cast<int>(sim::St7789::kCommandLogKeep);
  for (int i = 0; i < n; ++i) cmd(0x2A, {0, 0, 0, static_cast<uint8_t>(i)});
  EXPECT_GE(p.commands().size(), sim::St7789::kCommandLogKeep);
  EXPECT_LT(p.commands().size(), 2 * sim::St7789::kCommandLogKeep);
  EXPECT_EQ(p.dropped().commands + p.commands().size(), static_cast<uint64_t>(n));
  EXPECT_EQ(p.commands().back().args, (std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(n - 1)}));
  EXPECT_EQ(p.window().xe, static_cast<uint16_t>((n - 1) & 0xFF)) << "the commands still take effect";
}

TEST_F(Panel, ScreenshotIsThePngOfWhatTheViewerSees) {
  start();
  window(0, 0, 239, 0);
  std::vector<uint16_t> row(240);
  p.chip_select(false);
  for (int x = 0; x < 240; ++x) p.frame(static_cast<uint16_t>(x * 273), 16, true, 2);
  p.chip_select(true);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("netlamp_st7789_model_test_" + std::to_string(::getpid()) + ".png"))
          .string();
  p.write_png(path);
  const sim::Rgb565Image back = sim::read_png(path);
  std::filesystem::remove(path);
  ASSERT_EQ(back.width, 240);
  ASSERT_EQ(back.height, 320);
  EXPECT_EQ(back.pixels, p.viewer_image().pixels);
  EXPECT_EQ(back.at(100, 0), 100 * 273);
  EXPECT_THROW(p.write_png("/nonexistent-dir/x.png"), std::runtime_error);
}

}  // namespace

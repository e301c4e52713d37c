// Drawing primitives and graphics-library drivers on the wire: pixels, fills, areas, lines, bitmaps.
#include <cstdio>
#include <string>
#include <vector>

#include "display_test_support.h"

namespace display_test {
namespace {

constexpr uint32_t kDff = 1u << 11;

// The wire after `body`, run once the link is in the state the body expects.
std::vector<std::string> wire_of(const std::function<void()>& body, DisplayRig& rig) {
  rig.run_firmware(body);
  return wire_texts(rig.panel);
}

// The panel starts in 18 bpp; the pixel checks want the 16 bpp that LCD_init sets.
void panel_to_16bpp(DisplayRig& rig) {
  const uint8_t colmod[] = {0x3A, 0x55};
  LCD_WriteCommand(colmod, 1);
  rig.panel.clear_logs();
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DrawPixel, SendsAWindowAndTwoBytesOrNothingOffScreen) {
  struct Case {
    int16_t x, y;
    uint16_t color;
    std::vector<std::string> wire;
  };
  const std::vector<Case> cases = {
      {10, 20, 0xF800, {"C2A D00 D0A D00 D0A", "C2B D00 D14 D00 D14", "C2C", "DF8 D00"}},
      {239, 319, 0x07E0, {"C2A D00 DEF D00 DEF", "C2B D01 D3F D01 D3F", "C2C", "D07 DE0"}},
      {0, 0, 0x001F, {"C2A D00 D00 D00 D00", "C2B D00 D00 D00 D00", "C2C", "D00 D1F"}},
      {240, 0, 0xFFFF, {}},
      {0, 320, 0xFFFF, {}},
      {-1, 5, 0xFFFF, {}},
      {5, -1, 0xFFFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    DisplayRig rig;
    EXPECT_EQ(wire_of(
                  [&] {
                    panel_to_16bpp(rig);
                    LCD_DrawPixel(c.x, c.y, c.color);
                  },
                  rig),
              c.wire);
    EXPECT_EQ(rig.board.spi1().peek(0) & kDff, 0u) << "8-bit frames throughout";
    if (!c.wire.empty()) {
      EXPECT_EQ(rig.panel.pixel(c.x, c.y), c.color);
    }
  }
}

TEST(FillPixels, PushesBlocksOfUpToSixtyFour) {
  struct Case {
    uint32_t pixels;
    std::vector<std::string> wire;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {data16(1, 0x1234)}},
      {64, {data16(64, 0x1234)}},
      {65, {data16(64, 0x1234), data16(1, 0x1234)}},
      {128, {data16(64, 0x1234), data16(64, 0x1234)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixels);
    DisplayRig rig;
    rig.run_firmware([&] {
      LCD_SetAddressWindow(0, 0, 239, 319);
      setSPI_Size(mode_16bit);
      rig.panel.clear_logs();
      LCD_FillPixels(c.pixels, 0x1234);
    });
    EXPECT_EQ(wire_texts(rig.panel), c.wire);
  }
}

TEST(FillArea, CloseOnlySwitchesToEightBitFrames) {
  struct Case {
    int16_t y0, x1, y1;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{5, 100, 200}, Case{-1, -1, -1}}) {
    SCOPED_TRACE(testing::Message() << "(-1, " << c.y0 << ", " << c.x1 << ", " << c.y1 << ")");
    DisplayRig rig;
    UG_PushFunc push = LCD_FillPixels;
    rig.run_firmware([&] {
      setSPI_Size(mode_16bit);
      push = LCD_FillArea(-1, c.y0, c.x1, c.y1);
    });
    EXPECT_EQ(push, nullptr);
    EXPECT_TRUE(rig.panel.transactions().empty());
    EXPECT_EQ(rig.board.spi1().peek(0) & kDff, 0u);
    EXPECT_EQ(config.spi_sz, mode_8bit);
  }
}

TEST(FillArea, OpenSelectsTheWindowAndLeavesSixteenBitFramesWithDcHigh) {
  DisplayRig rig;
  UG_PushFunc push = nullptr;
  bool dc = false;
  rig.run_firmware([&] {
    push = LCD_FillArea(32, 32, 37, 39);
    dc = rig.board.gpio('A').output_level(8);
  });
  EXPECT_EQ(push, LCD_FillPixels);
  EXPECT_EQ(wire_texts(rig.panel), window(32, 32, 37, 39));
  EXPECT_EQ(rig.board.spi1().peek(0) & kDff, kDff);
  EXPECT_TRUE(dc);
}

TEST(Lines, HorizontalAndVerticalAreFillsOthersFail) {
  struct Case {
    const char* name;
    uint16_t x0, y0, x1, y1;
    UG_RESULT result;
    std::vector<std::string> wire;
  };
  auto filled = [](uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, unsigned n) {
    return concat(window(x0, y0, x1, y1), {data16(n, 0xF800)});
  };
  const std::vector<Case> cases = {
      {"vertical, upwards", 5, 30, 5, 10, UG_RESULT_OK, filled(5, 10, 5, 30, 21)},
      {"horizontal, leftwards", 30, 7, 10, 7, UG_RESULT_OK, filled(10, 7, 30, 7, 21)},
      {"one point", 3, 4, 3, 4, UG_RESULT_OK, filled(3, 4, 3, 4, 1)},
      {"diagonal", 0, 0, 10, 10, UG_RESULT_FAIL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayRig rig;
    UG_RESULT result = 99;
    rig.run_firmware([&] { result = LCD_DrawLine(c.x0, c.y0, c.x1, c.y1, 0xF800); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(wire_texts(rig.panel), c.wire);
    EXPECT_EQ(rig.board.spi1().peek(0) & kDff, 0u);
  }
}

TEST(Bitmaps, OnlyWhollyOnScreenSixteenBitBitmapsAreDrawn) {
  struct Case {
    const char* name;
    uint16_t x, y, w, h;
    uint8_t bpp;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {"40x10 at (200, 0)", 200, 0, 40, 10, 16, true},
      {"41x10 at (200, 0)", 200, 0, 41, 10, 16, false},
      {"40x10 with 8 bits per pixel", 200, 0, 40, 10, 8, false},
      {"10x10 at (0, 310)", 0, 310, 10, 10, 16, true},
      {"10x11 at (0, 310)", 0, 310, 10, 11, 16, false},
      {"at column 240", 240, 0, 1, 1, 16, false},
      {"at row 320", 0, 320, 1, 1, 16, false},
      {"wider than 65535 - x", 10, 0, 65535, 1, 16, false},
      {"240x320 at (0, 0)", 0, 0, 240, 320, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> pixels(size_t{c.w} * c.h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7);
    const UG_BMP bmp{pixels.data(), c.w, c.h, c.bpp, 0};
    DisplayRig rig;
    rig.run_firmware([&] {
      panel_to_16bpp(rig);
      LCD_DrawImage(c.x, c.y, &bmp);
    });
    const auto& t = rig.panel.transactions();
    if (!c.drawn) {
      EXPECT_TRUE(t.empty());
      continue;
    }
    ASSERT_EQ(t.size(), 4u) << "window, then one data block";
    EXPECT_EQ(std::vector<std::string>({wire_text(t[0]), wire_text(t[1]), wire_text(t[2])}),
              window(c.x, c.y, static_cast<uint16_t>(c.x + c.w - 1), static_cast<uint16_t>(c.y + c.h - 1)));
    ASSERT_EQ(t[3].frames.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(t[3].frames[i], (Frame{pixels[i], 16, true})) << i;
    EXPECT_EQ(rig.panel.pixel(c.x + c.w - 1, c.y + c.h - 1), pixels.back());
    EXPECT_EQ(rig.board.spi1().peek(0) & kDff, 0u);
  }
}

TEST(FillScreen, BlueIsOneWindowAndTwelveHundredBlocksOfSixtyFour) {
  DisplayRig rig;
  rig.run_firmware([] { UG_FillScreen(C_BLUE); }, /*bound=*/true);
  const auto wire = wire_texts(rig.panel);
  ASSERT_EQ(wire.size(), 3u + 1200u);
  EXPECT_EQ(std::vector<std::string>(wire.begin(), wire.begin() + 3), window(0, 0, 239, 319));
  const std::string block = data16(64, 0x001F);
  for (size_t i = 3; i < wire.size(); ++i) ASSERT_EQ(wire[i], block) << "block " << i - 3;
  EXPECT_EQ(rig.board.spi1().peek(0) & kDff, 0u) << "back to 8-bit frames";
  EXPECT_EQ(config.spi_sz, mode_8bit);
  for (int y = 0; y < 320; y += 7) {
    for (int x = 0; x < 240; x += 3) ASSERT_EQ(rig.panel.visible_pixel(x, y), C_BLUE) << x << "," << y;
  }
  // A figure for the record: the whole fill against 76800 frames of 16 bits at 4 MHz.
  const double fill_ms = sim::to_ms(rig.body_ended - rig.body_started);
  RecordProperty("full_screen_fill_us", static_cast<int>(fill_ms * 1000));
  std::printf("full-screen fill: %.3f ms of virtual time (wire limit 307.200 ms, %.1f %% of the link)\n", fill_ms,
              307.2 / fill_ms * 100);
  EXPECT_GE(fill_ms, 307.2);
}

}  // namespace
}  // namespace display_test

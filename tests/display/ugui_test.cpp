// The graphics library's contract with its drivers and its own fallbacks, with recording drivers
// and device (pure logic: nothing here touches a register, so it runs on the test's thread).
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ugui.h"

namespace {

struct Call {
  std::string what;
  int a, b, c, d;
  UG_COLOR color;
  bool operator==(const Call&) const = default;
};

// What the drivers and the device saw. One recorder at a time (the library keeps one context).
struct Recorder {
  std::vector<Call> calls;
  std::vector<std::pair<UG_U32, UG_COLOR>> pushes;
  std::vector<std::tuple<int, int, UG_COLOR>> pixels;
  UG_RESULT fill_result = UG_RESULT_OK;
  UG_RESULT line_result = UG_RESULT_OK;
  int flushes = 0;
};
Recorder* rec;

void pset(UG_S16 x, UG_S16 y, UG_COLOR c) { rec->pixels.emplace_back(x, y, c); }
void flush() { ++rec->flushes; }
UG_RESULT fill(UG_U16 x0, UG_U16 y0, UG_U16 x1, UG_U16 y1, UG_COLOR c) {
  rec->calls.push_back(
      {"fill", static_cast<UG_S16>(x0), static_cast<UG_S16>(y0), static_cast<UG_S16>(x1), static_cast<UG_S16>(y1), c});
  return rec->fill_result;
}
UG_RESULT line(UG_U16 x0, UG_U16 y0, UG_U16 x1, UG_U16 y1, UG_COLOR c) {
  rec->calls.push_back({"line", x0, y0, x1, y1, c});
  return rec->line_result;
}
void push(UG_U32 n, UG_COLOR c) { rec->pushes.emplace_back(n, c); }
UG_PushFunc area(UG_S16 x0, UG_S16 y0, UG_S16 x1, UG_S16 y1) {
  rec->calls.push_back({"area", x0, y0, x1, y1, 0});
  return x0 == -1 ? nullptr : push;
}
void bmp(UG_U16 x, UG_U16 y, const UG_BMP* b) { rec->calls.push_back({"bmp", x, y, b->width, b->height, 0}); }

const UG_DEVICE kDevice = {240, 320, pset, flush};

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &r;
    UG_Init(&g, &kDevice);
    UG_FontSetHSpace(0);
    UG_FontSetVSpace(0);
    UG_FontSelect(FONT_6X8);
    UG_SetForecolor(C_YELLOW);
    UG_SetBackcolor(C_BLACK);
  }
  void register_all() {
    UG_DriverRegister(DRIVER_DRAW_LINE, line);
    UG_DriverRegister(DRIVER_FILL_FRAME, fill);
    UG_DriverRegister(DRIVER_FILL_AREA, area);
    UG_DriverRegister(DRIVER_DRAW_BMP, bmp);
  }
  Recorder r;
  UG_GUI g{};
};

TEST_F(Library, InitBindsTheDeviceWithTheLibraryDefaults) {
  UG_GUI fresh{};
  UG_Init(&fresh, &kDevice);
  EXPECT_EQ(fresh.device, &kDevice);
  EXPECT_EQ(fresh.char_h_space, 1);
  EXPECT_EQ(fresh.char_v_space, 1);
  EXPECT_EQ(fresh.transparent_font, 0);
  for (const UG_DRIVER& d : fresh.driver) EXPECT_EQ(d.state, 0);
  UG_DriverRegister(DRIVER_FILL_AREA, area);
  EXPECT_EQ(fresh.driver[DRIVER_FILL_AREA].state, DRIVER_REGISTERED | DRIVER_ENABLED);
  EXPECT_EQ(fresh.driver[DRIVER_FILL_AREA].state, 3);
}

TEST_F(Library, FillScreenReachesTheFillDriverWithTheWholeScreen) {
  register_all();
  UG_FillScreen(C_BLUE);
  EXPECT_EQ(r.calls, (std::vector<Call>{{"fill", 0, 0, 239, 319, C_BLUE}}));
  EXPECT_TRUE(r.pixels.empty());
}

TEST_F(Library, FillFrameReordersCornersAndFallsBackRowByRowOnFailure) {
  register_all();
  r.fill_result = UG_RESULT_FAIL;
  UG_FillFrame(12, 21, 10, 20, C_RED);
  EXPECT_EQ(r.calls, (std::vector<Call>{{"fill", 10, 20, 12, 21, C_RED}}));
  const std::vector<std::tuple<int, int, UG_COLOR>> rows = {{10, 20, C_RED}, {11, 20, C_RED}, {12, 20, C_RED},
                                                            {10, 21, C_RED}, {11, 21, C_RED}, {12, 21, C_RED}};
  EXPECT_EQ(r.pixels, rows);
}

TEST_F(Library, FillFrameWithoutADriverUsesPset) {
  UG_FillFrame(-1, 0, 0, 0, C_RED);
  EXPECT_EQ(r.pixels, (std::vector<std::tuple<int, int, UG_COLOR>>{{-1, 0, C_RED}, {0, 0, C_RED}}));
}

TEST_F(Library, LineGoesToTheDriverUnreorderedAndIsDrawnByBresenhamOnFailure) {
  register_all();
  UG_DrawLine(30, 7, 10, 7, C_GREEN);
  EXPECT_EQ(r.calls, (std::vector<Call>{{"line", 30, 7, 10, 7, C_GREEN}}));
  EXPECT_TRUE(r.pixels.empty());

  r.calls.clear();
  r.line_result = UG_RESULT_FAIL;
  UG_DrawLine(0, 0, 6, 3, C_GREEN);
  EXPECT_EQ(r.calls.size(), 1u);
  // One pixel per column of the longer axis, the row stepping once every two columns.
  const std::vector<std::tuple<int, int, UG_COLOR>> want = {{0, 0, C_GREEN}, {1, 0, C_GREEN}, {2, 1, C_GREEN},
                                                            {3, 1, C_GREEN}, {4, 2, C_GREEN}, {5, 2, C_GREEN},
                                                            {6, 3, C_GREEN}};
  EXPECT_EQ(r.pixels, want);

  r.pixels.clear();
  UG_DrawLine(3, 9, 3, 6, C_GREEN);  // vertical, upwards, drawn from the first end
  EXPECT_EQ(r.pixels, (std::vector<std::tuple<int, int, UG_COLOR>>{
                          {3, 9, C_GREEN}, {3, 8, C_GREEN}, {3, 7, C_GREEN}, {3, 6, C_GREEN}}));
}

TEST_F(Library, BitmapGoesToItsDriverOrIsDrawnPixelByPixel) {
  const std::array<UG_U16, 6> data = {1, 2, 3, 4, 5, 6};
  const UG_BMP b{data.data(), 3, 2, BMP_BPP_16, 0};
  UG_DrawBMP(7, 8, &b);
  EXPECT_EQ(r.pixels, (std::vector<std::tuple<int, int, UG_COLOR>>{
                          {7, 8, 1}, {8, 8, 2}, {9, 8, 3}, {7, 9, 4}, {8, 9, 5}, {9, 9, 6}}));
  register_all();
  r.pixels.clear();
  UG_DrawBMP(7, 8, &b);
  EXPECT_EQ(r.calls, (std::vector<Call>{{"bmp", 7, 8, 3, 2, 0}}));
  EXPECT_TRUE(r.pixels.empty());
}

TEST_F(Library, UpdateEndsInTheDevicesFlush) {
  UG_Update();
  EXPECT_EQ(r.flushes, 1);
}

TEST_F(Library, FallbackGlyphIsPushedAsAlternatingRunsCoveringTheCell) {
  register_all();
  UG_PutString(32, 32, "\x01");
  EXPECT_EQ(r.calls, (std::vector<Call>{{"area", 32, 32, 37, 39, 0}, {"area", -1, -1, -1, -1, 0}}));
  // The hollow box: a full top row, five rows of two sides, a full bottom row, a blank row,
  // each row with its blank right column; runs go on across row ends.
  std::vector<std::pair<UG_U32, UG_COLOR>> want = {{5, C_YELLOW}, {1, C_BLACK}};
  for (int row = 1; row <= 5; ++row) {
    want.insert(want.end(), {{1, C_YELLOW}, {3, C_BLACK}, {1, C_YELLOW}, {1, C_BLACK}});
  }
  want.insert(want.end(), {{5, C_YELLOW}, {7, C_BLACK}});
  EXPECT_EQ(r.pushes, want);
}

TEST_F(Library, EveryCellIsCoveredExactlyByRunsThatAlternate) {
  register_all();
  for (int code = 1; code < 256; ++code) {
    SCOPED_TRACE(code);
    r.pushes.clear();
    const char text[2] = {static_cast<char>(code), 0};
    UG_PutString(32, 32, text);
    if (code == '\n') continue;
    UG_U32 total = 0;
    for (size_t i = 0; i < r.pushes.size(); ++i) {
      total += r.pushes[i].first;
      EXPECT_GT(r.pushes[i].first, 0u);
      if (i > 0) {
        EXPECT_NE(r.pushes[i].second, r.pushes[i - 1].second);
      }
    }
    EXPECT_EQ(total, 48u);
  }
}

TEST_F(Library, EmptyStringOnlyCloses) {
  register_all();
  UG_PutString(32, 32, "");
  EXPECT_EQ(r.calls, (std::vector<Call>{{"area", -1, -1, -1, -1, 0}}));
}

TEST_F(Library, TextWithoutTheAreaDriverIsSetPixelByPixel) {
  UG_PutString(50, 60, " ");
  ASSERT_EQ(r.pixels.size(), 48u);
  EXPECT_EQ(r.pixels.front(), std::make_tuple(50, 60, C_BLACK));
  EXPECT_EQ(r.pixels.back(), std::make_tuple(55, 67, C_BLACK));
  g.transparent_font = 1;
  r.pixels.clear();
  UG_PutString(50, 60, " !");
  EXPECT_EQ(r.pixels.size(), 6u) << "a transparent font sets only the glyph's pixels ('!' has six)";
}

// ---- The font -------------------------------------------------------------------------------

using Glyph = std::array<std::array<bool, 6>, 8>;

Glyph glyph(unsigned code) {
  Glyph out{};
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 6; ++col) out[row][col] = UG_GlyphPixel(FONT_6X8, static_cast<UG_U8>(code), col, row);
  }
  return out;
}

TEST(Font6x8, CellsAreSixByEightForAllCodes) {
  EXPECT_EQ(FONT_6X8->char_width, 6);
  EXPECT_EQ(FONT_6X8->char_height, 8);
  EXPECT_EQ(FONT_6X8->first, 0x20);
  EXPECT_EQ(FONT_6X8->last, 0x7E);
}

TEST(Font6x8, PrintableGlyphsAreDistinctAndKeepTheRightColumnBlank) {
  std::set<Glyph> seen;
  const Glyph fallback = glyph(0x7F);
  for (unsigned code = 0x20; code <= 0x7E; ++code) {
    SCOPED_TRACE(static_cast<char>(code));
    const Glyph g = glyph(code);
    EXPECT_TRUE(seen.insert(g).second) << "same glyph as an earlier character";
    EXPECT_NE(g, fallback);
    for (int row = 0; row < 8; ++row) EXPECT_FALSE(g[row][5]) << "row " << row;
    bool any = false;
    for (const auto& row : g) {
      for (bool b : row) any = any || b;
    }
    EXPECT_EQ(any, code != ' ');
  }
}

TEST(Font6x8, OnlyDescendersReachTheBottomRow) {
  const std::string descenders = ",_gjpqy";
  for (unsigned code = 0x20; code <= 0x7E; ++code) {
    const Glyph g = glyph(code);
    bool bottom = false;
    for (bool b : g[7]) bottom = bottom || b;
    EXPECT_EQ(bottom, descenders.find(static_cast<char>(code)) != std::string::npos) << static_cast<char>(code);
  }
}

TEST(Font6x8, EveryOtherCodeShowsTheFallbackBox) {
  const Glyph fallback = glyph(0x7F);
  // clang-format off
  const Glyph box = {{{1, 1, 1, 1, 1, 0}, {1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0},
                      {1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0}}};
  // clang-format on
  EXPECT_EQ(fallback, box);
  for (unsigned code = 0; code < 256; ++code) {
    if (code >= 0x20 && code <= 0x7E) continue;
    EXPECT_EQ(glyph(code), fallback) << code;
  }
}

}  // namespace

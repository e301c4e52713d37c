// Text on the wire: one window per character cell, colour runs covering it, line wrap, newline, close.
#include <string>
#include <vector>

#include "display_test_support.h"

namespace display_test {
namespace {

constexpr uint32_t kDff = 1u << 11;

// One character cell as the panel received it: its window and the pixel frames pushed into it,
// one chip-select period per run.
struct Cell {
  uint16_t x0, y0, x1, y1;
  std::vector<uint16_t> pixels;
  std::vector<size_t> runs;
  bool all_16bit = true;
};

uint16_t arg16(const Transaction& t, size_t i) {
  return static_cast<uint16_t>((t.frames[1 + 2 * i].value << 8) | t.frames[2 + 2 * i].value);
}

std::vector<Cell> cells_of(const sim::St7789& panel) {
  std::vector<Cell> cells;
  const auto& ts = panel.transactions();
  for (size_t i = 0; i < ts.size(); ++i) {
    const Transaction& t = ts[i];
    if (t.frames.empty()) continue;
    if (!t.frames[0].dc && t.frames[0].value == 0x2A) {
      EXPECT_LT(i + 2, ts.size());
      if (i + 2 >= ts.size()) break;
      cells.push_back({arg16(t, 0), arg16(ts[i + 1], 0), arg16(t, 1), arg16(ts[i + 1], 1), {}, {}});
      i += 2;  // RASET, RAMWR
      continue;
    }
    EXPECT_FALSE(cells.empty()) << "pixel data before any window";
    if (cells.empty()) break;
    cells.back().runs.push_back(t.frames.size());
    for (const Frame& f : t.frames) {
      cells.back().pixels.push_back(f.value);
      cells.back().all_16bit = cells.back().all_16bit && f.bits == 16 && f.dc;
    }
  }
  return cells;
}

// 'A' as this font draws it, written out again here so a packing fault shows.
const char* const kGlyphA[8] = {".XXX..", "X...X.", "X...X.", "XXXXX.", "X...X.", "X...X.", "X...X.", "......"};

class Text : public DisplayTest {
 protected:
  void draw(const char* text, uint16_t x = 32, uint16_t y = 32) {
    run_firmware([&] { LCD_PutStr(x, y, text, FONT_6X8, C_YELLOW, C_BLACK); }, /*bound=*/true);
  }
};

TEST_F(Text, OneCharacterOpensItsCellAndPushesRunsCoveringIt) {
  draw("A");
  const auto wire = wire_texts(panel);
  ASSERT_GE(wire.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(wire.begin(), wire.begin() + 3), window(32, 32, 37, 39))
      << "CASET 00 20 00 25, RASET 00 20 00 27";
  const auto cells = cells_of(panel);
  ASSERT_EQ(cells.size(), 1u);
  const Cell& c = cells[0];
  EXPECT_TRUE(c.all_16bit);
  ASSERT_EQ(c.pixels.size(), 48u);
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 6; ++col) {
      EXPECT_EQ(c.pixels[row * 6 + col], kGlyphA[row][col] == 'X' ? C_YELLOW : C_BLACK) << row << "," << col;
    }
  }
  // Runs alternate: two neighbouring pushes never carry the same colour.
  size_t at = 0;
  for (size_t i = 0; i + 1 < c.runs.size(); ++i) {
    at += c.runs[i];
    EXPECT_NE(c.pixels[at - 1], c.pixels[at]) << "runs " << i << " and " << i + 1;
  }
  EXPECT_EQ(board.spi1().peek(0) & kDff, 0u) << "the close leaves 8-bit frames";
  EXPECT_EQ(config.spi_sz, mode_8bit);
}

TEST_F(Text, TheThirtyFifthCharacterWrapsToTheStartColumnEightRowsDown) {
  draw(std::string(70, 'H').c_str());
  const auto cells = cells_of(panel);
  ASSERT_EQ(cells.size(), 70u);
  for (size_t i = 0; i < cells.size(); ++i) {
    const uint16_t x = static_cast<uint16_t>(32 + 6 * (i % 34)), y = static_cast<uint16_t>(32 + 8 * (i / 34));
    EXPECT_EQ(cells[i].x0, x) << i;
    EXPECT_EQ(cells[i].x1, x + 5) << i;
    EXPECT_EQ(cells[i].y0, y) << i;
    EXPECT_EQ(cells[i].y1, y + 7) << i;
    EXPECT_EQ(cells[i].pixels.size(), 48u) << i;
  }
  EXPECT_EQ(cells[33].x1, 235) << "the 34th cell ends at column 235";
}

TEST_F(Text, WrapRuleAtTheRightEdge) {
  // A cell that would reach column 239 (left + 6 >= 240) starts a new line, at the text's start
  // column, even the first one; a cell that ends at column 238 does not.
  struct Case {
    uint16_t x;
    uint16_t first_y, second_x, second_y;
  };
  for (const Case& c : {Case{227, 32, 233, 32}, Case{228, 32, 228, 40}, Case{234, 40, 234, 48}}) {
    SCOPED_TRACE(c.x);
    DisplayRig rig;
    rig.run_firmware([&] { LCD_PutStr(c.x, 32, "AB", FONT_6X8, C_YELLOW, C_BLACK); }, true);
    const auto cells = cells_of(rig.panel);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].x0, c.x);
    EXPECT_EQ(cells[0].y0, c.first_y);
    EXPECT_EQ(cells[1].x0, c.second_x);
    EXPECT_EQ(cells[1].y0, c.second_y);
  }
}

TEST_F(Text, NewlineDrawsNothingAndStartsTheNextLine) {
  draw("A\nBC");
  const auto cells = cells_of(panel);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(std::vector<uint16_t>({cells[0].x0, cells[1].x0, cells[2].x0}), std::vector<uint16_t>({32, 32, 38}));
  EXPECT_EQ(std::vector<uint16_t>({cells[0].y0, cells[1].y0, cells[2].y0}), std::vector<uint16_t>({32, 40, 40}));
}

TEST_F(Text, EmptyTextOnlyCloses) {
  run_firmware(
      [] {
        setSPI_Size(mode_16bit);
        LCD_PutStr(32, 32, "", FONT_6X8, C_YELLOW, C_BLACK);
      },
      true);
  EXPECT_TRUE(panel.transactions().empty());
  EXPECT_EQ(board.spi1().peek(0) & kDff, 0u);
}

TEST_F(Text, StatusLineIsYellowOnBlackCellsOverTheBlueScreen) {
  run_firmware(
      [] {
        UG_FillScreen(C_BLUE);
        LCD_PutStr(32, 96, "Control received: 1  ", FONT_6X8, C_YELLOW, C_BLACK);
      },
      true);
  for (int y = 90; y < 110; ++y) {
    for (int x = 20; x < 170; ++x) {
      const bool in_cells = x >= 32 && x < 32 + 21 * 6 && y >= 96 && y < 104;
      const uint16_t c = panel.visible_pixel(x, y);
      if (in_cells) {
        ASSERT_TRUE(c == C_YELLOW || c == C_BLACK) << x << "," << y;
      } else {
        ASSERT_EQ(c, C_BLUE) << x << "," << y;
      }
    }
  }
  // The two trailing blanks are whole black cells.
  for (int x = 32 + 19 * 6; x < 32 + 21 * 6; ++x) {
    for (int y = 96; y < 104; ++y) ASSERT_EQ(panel.visible_pixel(x, y), C_BLACK) << x << "," << y;
  }
  EXPECT_EQ(gui.fore_color, C_YELLOW);
  EXPECT_EQ(gui.back_color, C_BLACK);
  EXPECT_EQ(gui.font, FONT_6X8);
  EXPECT_EQ(gui.transparent_font, 0);
}

}  // namespace
}  // namespace display_test

// Display start-up: the reset pulse and its delays, the 17 table commands, the screen clear, the state after.
#include <string>
#include <vector>

#include "display_test_support.h"

namespace display_test {
namespace {

using sim::milliseconds;

// One start-up for the whole suite; each test looks at a part of what it left.
class Init : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig = new DisplayRig;
    // The set-up releases the reset first, so LCD_init's pulse is seen from its falling edge.
    rig->run_firmware([] { LCD_init(); });
  }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
  }
  static DisplayRig* rig;
  sim::St7789& panel = rig->panel;
  sim::Board& board = rig->board;
};
DisplayRig* Init::rig = nullptr;

TEST_F(Init, ResetPulseOfAtLeastOneMillisecondThenTwoHundredBeforeTheFirstCommand) {
  const auto& edges = panel.reset_history();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_FALSE(edges[0].second);
  EXPECT_TRUE(edges[1].second);
  EXPECT_GE(edges[1].first - edges[0].first, milliseconds(1));
  EXPECT_LT(edges[1].first - edges[0].first, milliseconds(3));
  ASSERT_FALSE(panel.commands().empty());
  EXPECT_GE(panel.commands()[0].t - edges[1].first, milliseconds(200));
  EXPECT_LT(panel.commands()[0].t - edges[1].first, milliseconds(202));
  EXPECT_EQ(panel.commands()[0].code, 0x00 + 0x3A) << "the first command after the reset is COLMOD";
  for (const auto& t : panel.transactions()) {
    if (t.frames.empty()) continue;
    EXPECT_EQ(wire_text(t), "C3A D55") << "the first bytes on the bus";
    break;
  }
}

TEST_F(Init, SeventeenCommandsInTableOrderThenTheBlackScreen) {
  struct Expected {
    uint8_t code;
    std::vector<uint8_t> args;
  };
  const std::vector<Expected> table = {
      {0x3A, {0x55}},
      {0xB2, {0x0C, 0x0C, 0x00, 0x33, 0x33}},
      {0x36, {0x00}},
      {0xB7, {0x35}},
      {0xBB, {0x19}},
      {0xC0, {0x2C}},
      {0xC2, {0x01}},
      {0xC3, {0x12}},
      {0xC4, {0x20}},
      {0xC6, {0x0F}},
      {0xD0, {0xA4, 0xA1}},
      {0xE0, {0xD0, 0x04, 0x0D, 0x11, 0x13, 0x2B, 0x3F, 0x54, 0x4C, 0x18, 0x0D, 0x0B, 0x1F, 0x23}},
      {0xE1, {0xD0, 0x04, 0x0C, 0x11, 0x13, 0x2C, 0x3F, 0x44, 0x51, 0x2F, 0x1F, 0x1F, 0x20, 0x23}},
      {0x21, {}},
      {0x11, {}},
      {0x13, {}},
      {0x29, {}},
      // UG_FillScreen(C_BLACK): the whole screen through the fill-frame driver.
      {0x2A, {0x00, 0x00, 0x00, 0xEF}},
      {0x2B, {0x00, 0x00, 0x01, 0x3F}},
      {0x2C, {}},
  };
  const auto& got = panel.commands();
  ASSERT_EQ(got.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(got[i].code, table[i].code) << "command " << i + 1;
    EXPECT_EQ(got[i].args, table[i].args) << "command " << i + 1;
  }
  EXPECT_EQ(got.back().data_bytes, 76800u * 2);
  // Each table record is one chip-select period: one command frame, then its arguments.
  const auto wire = wire_texts(panel);
  size_t commands = 0;
  for (const std::string& w : wire) commands += w.rfind("C", 0) == 0;
  EXPECT_EQ(commands, table.size());
  EXPECT_EQ(sizeof(init_cmd), 78u);
}

TEST_F(Init, LeavesEightBitFramesCsHighAndTheLibraryBound) {
  EXPECT_EQ(config.spi_sz, mode_8bit);
  EXPECT_EQ(board.spi1().peek(0) & (1u << 11), 0u);
  EXPECT_EQ(hspi1.Init.DataSize, 0u);
  EXPECT_FALSE(panel.selected());
  EXPECT_TRUE(board.gpio('B').output_level(6));
  EXPECT_EQ(gui.device, &device);
  EXPECT_EQ(gui.char_h_space, 0);
  EXPECT_EQ(gui.char_v_space, 0);
  const void* drivers[] = {reinterpret_cast<const void*>(LCD_DrawLine), reinterpret_cast<const void*>(LCD_Fill),
                           reinterpret_cast<const void*>(LCD_FillArea), reinterpret_cast<const void*>(LCD_DrawImage)};
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(reinterpret_cast<const void*>(gui.driver[slot].driver), drivers[slot]) << "slot " << slot;
    EXPECT_EQ(gui.driver[slot].state, 3) << "registered and enabled";
  }
  EXPECT_EQ(device.x_dim, 240);
  EXPECT_EQ(device.y_dim, 320);
  EXPECT_EQ(device.pset, LCD_DrawPixel);
  EXPECT_EQ(device.flush, LCD_Update);
}

TEST_F(Init, PanelIsAwakeOnInvertedSixteenBitAndBlack) {
  EXPECT_FALSE(panel.in_reset());
  EXPECT_FALSE(panel.sleeping());
  EXPECT_TRUE(panel.display_on());
  EXPECT_TRUE(panel.inverted());
  EXPECT_FALSE(panel.partial_mode());
  EXPECT_EQ(panel.colmod(), 0x55);
  EXPECT_EQ(panel.madctl(), 0x00);
  const sim::Rgb565Image img = panel.viewer_image();
  for (uint16_t p : img.pixels) ASSERT_EQ(p, 0x0000);
}

TEST_F(Init, WaitsAfterSleepOutAndBreaksNoControllerTiming) {
  // The controller takes no command for 5 ms after SLPOUT; the start-up waits that out and
  // keeps every other wait of the datasheet.
  for (const auto& v : panel.timing_violations()) ADD_FAILURE() << v.what;
  EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text();
  const auto& got = panel.commands();
  size_t slpout = 0;
  while (slpout < got.size() && got[slpout].code != 0x11) ++slpout;
  ASSERT_LT(slpout + 1, got.size());
  EXPECT_EQ(got[slpout + 1].code, 0x13) << "NORON follows SLPOUT";
  EXPECT_GE(got[slpout + 1].t - got[slpout].t, milliseconds(5));
  EXPECT_LT(got[slpout + 1].t - got[slpout].t, milliseconds(7)) << "the wait is no longer than it needs";
}

}  // namespace
}  // namespace display_test

// The display link on the wire: frame-size switching, commands, data blocks and their chunking.
#include <ostream>
#include <string>
#include <vector>

#include "display_test_support.h"

namespace display_test {
namespace {

constexpr uint32_t kSpiCr1 = 0x00;  // SPI1 CR1 offset
constexpr uint32_t kSpe = 1u << 6, kDff = 1u << 11;

uint32_t cr1(DisplayRig& rig) { return rig.board.spi1().peek(kSpiCr1); }

class LinkTest : public DisplayTest {
 protected:
  uint32_t cr1() { return display_test::cr1(*this); }
};

TEST_F(LinkTest, FirstSizeSwitchReprogramsSpiThenIdenticalCallsTouchNothing) {
  uint32_t before = 0, after_first = 0, after_second = 0;
  uint64_t accesses_before_second = 0, accesses_after_second = 0;
  run_firmware([&] {
    // One NOP straight through the HAL, so SPE is set as after any traffic.
    const uint8_t nop = 0x00;
    LCD_DC_Clr();
    LCD_CS_Clr();
    HAL_SPI_Transmit(&hspi1, &nop, 1, HAL_MAX_DELAY);
    LCD_CS_Set();
    before = cr1();
    setSPI_Size(mode_8bit);
    after_first = cr1();
    accesses_before_second = board.bus().accesses();
    setSPI_Size(mode_8bit);
    accesses_after_second = board.bus().accesses();
    after_second = cr1();
  });
  EXPECT_EQ(before & (kSpe | kDff), kSpe);
  EXPECT_EQ(after_first & (kSpe | kDff), 0u) << "SPE cleared, 8-bit frames, though SPI1 used 8-bit frames already";
  EXPECT_EQ(after_second, after_first);
  EXPECT_EQ(accesses_after_second, accesses_before_second) << "an unchanged size touches no register";
  EXPECT_EQ(config.spi_sz, mode_8bit);
}

TEST_F(LinkTest, SixteenBitSizeSetsDffAndTheHandleTogether) {
  uint32_t cr1_16 = 0, cr1_8 = 0;
  uint32_t size_16 = 0, size_8 = 0;
  run_firmware([&] {
    setSPI_Size(mode_16bit);
    cr1_16 = cr1();
    size_16 = hspi1.Init.DataSize;
    setSPI_Size(mode_8bit);
    cr1_8 = cr1();
    size_8 = hspi1.Init.DataSize;
  });
  EXPECT_EQ(cr1_16 & (kSpe | kDff), kDff);
  EXPECT_EQ(size_16, 0x800u);
  EXPECT_EQ(cr1_8 & (kSpe | kDff), 0u);
  EXPECT_EQ(size_8, 0u);
}

TEST_F(LinkTest, CommandsAreOneChipSelectPeriodInEightBitFrames) {
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    uint8_t argc;
    std::string wire;
    bool dc_after;
  };
  const std::vector<Case> cases = {
      {"no arguments leaves DC low", {0x29}, 0, "C29", false},
      {"one argument", {0x3A, 0x55}, 1, "C3A D55", true},
      {"14 gamma arguments",
       {0xE0, 0xD0, 0x04, 0x0D, 0x11, 0x13, 0x2B, 0x3F, 0x54, 0x4C, 0x18, 0x0D, 0x0B, 0x1F, 0x23},
       14,
       "CE0 DD0 D04 D0D D11 D13 D2B D3F D54 D4C D18 D0D D0B D1F D23",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayRig rig;
    bool dc_after = !c.dc_after;
    uint32_t cr1_after = 0;
    rig.run_firmware([&] {
      setSPI_Size(mode_16bit);  // forced back to 8-bit frames by the command
      LCD_WriteCommand(c.buffer.data(), c.argc);
      dc_after = rig.board.gpio('A').output_level(8);
      cr1_after = display_test::cr1(rig);
    });
    EXPECT_EQ(wire_texts(rig.panel), std::vector<std::string>{c.wire});
    EXPECT_EQ(dc_after, c.dc_after);
    EXPECT_EQ(cr1_after & kDff, 0u);
    EXPECT_FALSE(rig.panel.selected()) << "CS high after the command";
  }
}

struct Chunking {
  const char* name;
  size_t frames;
  int8_t size;
  std::vector<size_t> transmits;  // frames per transmit: runs of back-to-back frames on the wire
};

void PrintTo(const Chunking& c, std::ostream* os) { *os << c.name; }

class LinkChunks : public ::testing::TestWithParam<Chunking> {};

TEST_P(LinkChunks, DataBlocksAreChunkedInsideOneChipSelectPeriod) {
  const Chunking& c = GetParam();
  const bool wide = c.size == mode_16bit;
  // Each frame carries its own index, so a chunk that restarts at the wrong place shows.
  std::vector<uint16_t> words(c.frames);
  std::vector<uint8_t> bytes(c.frames);
  for (size_t i = 0; i < c.frames; ++i) {
    words[i] = static_cast<uint16_t>(i);
    bytes[i] = static_cast<uint8_t>(i);
  }
  DisplayRig rig;
  rig.run_firmware([&] {
    const uint8_t ramwr = 0x2C;  // so the panel takes the data as pixels
    LCD_WriteCommand(&ramwr, 0);
    setSPI_Size(c.size);
    // The tick interrupt would pause the stream every millisecond and hide where the
    // transmits meet.
    __disable_irq();
    LCD_WriteData(wide ? static_cast<const void*>(words.data()) : bytes.data(), c.frames);
    __enable_irq();
  });
  ASSERT_EQ(rig.panel.transactions().size(), 2u);
  const auto& frames = rig.panel.transactions()[1].frames;
  ASSERT_EQ(frames.size(), c.frames);
  for (size_t i = 0; i < c.frames; ++i) {
    const Frame want{wide ? words[i] : uint16_t{bytes[i]}, static_cast<uint8_t>(wide ? 16 : 8), true};
    ASSERT_EQ(frames[i], want) << "frame " << i;
  }
  EXPECT_EQ(bursts(frames), c.transmits);
  EXPECT_FALSE(rig.panel.selected());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, LinkChunks,
    ::testing::Values(Chunking{"NoFramesACsPulseOnly", 0, mode_8bit, {}},
                      Chunking{"Frames65535OneTransmit", 65535, mode_16bit, {65535}},
                      Chunking{"Frames65536Of8BitsAre65535Then1", 65536, mode_8bit, {65535, 1}},
                      Chunking{"Frames65536Of16BitsAre65535Then1", 65536, mode_16bit, {65535, 1}},
                      Chunking{"Frames76800Of16BitsAre65535Then11265", 76800, mode_16bit, {65535, 11265}}),
    [](const ::testing::TestParamInfo<Chunking>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace display_test

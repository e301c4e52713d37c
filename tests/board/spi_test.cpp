// HAL_SPI_Init / HAL_SPI_Transmit on SPI1 against the SPI model: enable on first use, frame sizes, idle on return.
#include <gtest/gtest.h>

#include <vector>

#include "board_test_support.h"

namespace {

using board_test::ms;
using sim::Duration;

// What reached the display's wires, frame by frame, with the time each frame completed.
class PanelWires : public sim::DisplayBus {
 public:
  explicit PanelWires(sim::Clock& clock) : clock_(clock) {}
  struct Frame {
    uint16_t value;
    unsigned bits;
    unsigned mode;
    Duration t;
  };
  void frame(uint16_t value, unsigned bits, bool /*dc_high*/, unsigned spi_mode) override {
    frames.push_back({value, bits, spi_mode, clock_.now()});
  }
  void chip_select(bool /*high*/) override {}
  void reset_line(bool /*high*/) override {}
  std::vector<Frame> frames;

 private:
  sim::Clock& clock_;
};

struct Observed {
  HAL_StatusTypeDef init = HAL_ERROR, first = HAL_ERROR, wide = HAL_ERROR, empty = HAL_OK;
  uint32_t cr1_after_init = 0, cr1_after_first = 0, sr_after_first = 0, sr_after_wide = 0;
  size_t frames_at_first_return = 0, frames_at_wide_return = 0;
  Duration first_took{0};
};

class Spi1Transmit : public ::testing::Test {
 protected:
  void run() {
    board.attach_display(&wires);
    sim::HostBackend cpu(board, [this] {
      board_test::start_clocks();
      MX_SPI1_Init();  // main's own: it returns only when HAL_SPI_Init said HAL_OK
      o.init = HAL_OK;
      o.cr1_after_init = board.spi1().peek(0x00);
      const uint8_t bytes[] = {0x2A, 0x00, 0xEF};
      const Duration t0 = board.clock().now();
      o.first = HAL_SPI_Transmit(&hspi1, bytes, 3, HAL_MAX_DELAY);
      o.first_took = board.clock().now() - t0;
      o.frames_at_first_return = wires.frames.size();
      o.cr1_after_first = board.spi1().peek(0x00);
      o.sr_after_first = board.spi1().peek(0x08);
      // The display driver's frame-size switch: SPE off, DFF and the handle together.
      SPI1->CR1.clear(SPI_CR1_SPE);
      SPI1->CR1.set(SPI_CR1_DFF);
      hspi1.Init.DataSize = SPI_DATASIZE_16BIT;
      const uint16_t pixels[] = {0xF800, 0x1234};
      o.wide = HAL_SPI_Transmit(&hspi1, reinterpret_cast<const uint8_t*>(pixels), 2, HAL_MAX_DELAY);
      o.frames_at_wide_return = wires.frames.size();
      o.sr_after_wide = board.spi1().peek(0x08);
      o.empty = HAL_SPI_Transmit(&hspi1, reinterpret_cast<const uint8_t*>(pixels), 0, HAL_MAX_DELAY);
    });
    cpu.run_for(sim::milliseconds(50));
    halt = cpu.halt();
  }

  sim::Board board;
  PanelWires wires{board.clock()};
  Observed o;
  sim::Halt halt;
};

TEST_F(Spi1Transmit, EnablesOnFirstUseAndReturnsWithTheWireIdle) {
  run();
  ASSERT_EQ(halt.reason, sim::Halt::Reason::kReturned) << halt.text;
  EXPECT_EQ(o.init, HAL_OK);
  EXPECT_EQ(o.cr1_after_init, 0x030Eu) << "SPE must stay clear until the first transmit";
  EXPECT_EQ(o.first, HAL_OK);
  EXPECT_EQ(o.cr1_after_first, 0x034Eu) << "SPE set by the transmit";
  EXPECT_EQ(o.frames_at_first_return, 3u) << "returned before the last frame left the shift register";
  EXPECT_EQ(o.sr_after_first & 0xC1u, 0u) << "SR: BSY, OVR and RXNE clear on return";
  EXPECT_GE(ms(o.first_took), 3 * 0.002) << "3 frames of 8 bits at 4 MHz";
  EXPECT_EQ(o.sr_after_wide & 0xC1u, 0u);
  EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text();
}

TEST_F(Spi1Transmit, SendsBytesAndThenSixteenBitFramesMostSignificantBitFirst) {
  run();
  ASSERT_EQ(halt.reason, sim::Halt::Reason::kReturned) << halt.text;
  EXPECT_EQ(o.wide, HAL_OK);
  EXPECT_EQ(o.frames_at_wide_return, 5u);
  ASSERT_EQ(wires.frames.size(), 5u);
  const PanelWires::Frame expected[] = {
      {0x2A, 8, 2, {}}, {0x00, 8, 2, {}}, {0xEF, 8, 2, {}}, {0xF800, 16, 2, {}}, {0x1234, 16, 2, {}}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    EXPECT_EQ(wires.frames[i].value, expected[i].value);
    EXPECT_EQ(wires.frames[i].bits, expected[i].bits);
    EXPECT_EQ(wires.frames[i].mode, expected[i].mode) << "SPI mode 2: CPOL 1, CPHA 0";
  }
}

TEST_F(Spi1Transmit, CountZeroIsRefused) {
  run();
  ASSERT_EQ(halt.reason, sim::Halt::Reason::kReturned) << halt.text;
  EXPECT_EQ(o.empty, HAL_ERROR);
  EXPECT_EQ(wires.frames.size(), 5u);
}

}  // namespace

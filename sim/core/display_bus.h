// The display's wires as the panel sees them: SPI frames, data/command, chip select, reset.
#pragma once

#include <cstdint>

namespace sim {

class DisplayBus {
 public:
  virtual ~DisplayBus() = default;
  // One SPI frame, most significant bit first, as clocked into the panel; dc_high is the level
  // of D/C during the frame, spi_mode the CPOL/CPHA pair (0 to 3) the controller used.
  virtual void frame(uint16_t value, unsigned bits, bool dc_high, unsigned spi_mode) = 0;
  virtual void chip_select(bool high) = 0;
  virtual void reset_line(bool high) = 0;
};

// The receiving end of the SPI peripheral's MOSI line (what the board wires SPI1 to).
class SpiSink {
 public:
  virtual ~SpiSink() = default;
  virtual void spi_frame(uint16_t value, unsigned bits, unsigned spi_mode) = 0;
};

}  // namespace sim

// SPI model (master, full duplex, no FIFO): DR with one transmit buffer and the shift register, BSY, OVR, MODF.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/core/clock.h"
#include "sim/core/display_bus.h"
#include "sim/core/regs.h"
#include "sim/core/timer.h"

namespace sim {

// A probe on the SPI's clock and data-out lines (installed only when something records them):
// told of each frame, most significant bit first, when its first bit begins.
class SpiTap {
 public:
  virtual ~SpiTap() = default;
  virtual void spi_frame(Duration start, uint16_t value, unsigned bits, Duration bit_period, unsigned spi_mode) = 0;
};

class Spi : public RegisterBlock {
 public:
  static constexpr uint32_t kBaseSpi1 = 0x40013000;
  static constexpr uint32_t kSize = 0x400;  // bytes the board maps

  // name "SPI1"; pclk_hz returns the APB clock that feeds the baud-rate prescaler (PCLK2 for SPI1).
  Spi(const char* name, Clock& clock, GuestLog& log, std::function<uint32_t()> pclk_hz,
      std::function<bool()> clock_on = {});

  // Where MOSI goes; each frame arrives when its last bit has been clocked out.
  void connect(SpiSink* sink) { sink_ = sink; }
  void tap(SpiTap* tap) { tap_ = tap; }

  // 8 or 16 * 2^(BR+1) PCLK periods.
  Duration frame_time() const;
  unsigned frame_bits() const;
  // CPOL << 1 | CPHA.
  unsigned spi_mode() const;
  uint64_t frames() const { return frames_; }

  // A frame on the wire is cut; every flag back to its reset value.
  void reset() override;

 protected:
  void on_read(uint32_t offset) override;
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  void write_cr1(uint32_t old);
  void write_cr2();
  void write_dr(uint32_t value);
  void enable();
  void start_frame(uint16_t value, Duration start);
  void frame_done();
  void set_sr(uint32_t mask, bool on);

  Clock& clock_;
  std::function<uint32_t()> pclk_hz_;
  SpiSink* sink_ = nullptr;
  SpiTap* tap_ = nullptr;
  bool shifting_ = false;
  uint16_t shift_value_ = 0;
  unsigned shift_bits_ = 8;
  unsigned shift_mode_ = 0;
  uint16_t tx_buffer_ = 0;
  Duration shift_end_{0};
  Timer frame_timer_{clock_};
  bool ovr_dr_read_ = false;   // DR read while OVR was set: the SR read that follows clears OVR
  bool modf_sr_seen_ = false;  // SR accessed while MODF was set: the CR1 write that follows clears it
  uint64_t frames_ = 0;
};

}  // namespace sim

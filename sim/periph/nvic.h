// NVIC model: records device-interrupt enables, pending bits and priorities (no interrupt is delivered).
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/regs.h"

namespace sim {

class Nvic : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0xE000E100;
  static constexpr uint32_t kSize = 0x320;  // bytes the board maps: up to IPR7

  Nvic(Clock& clock, GuestLog& log);

  // Bit n: IRQ n enabled. The firmware must enable none.
  uint32_t enabled() const { return enabled_; }
  uint32_t pending() const { return pending_; }
  // Priority byte of IRQ 0..31 (top two bits implemented).
  uint8_t priority(int irq) const;

 protected:
  uint32_t value_of(uint32_t offset) const override;
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  uint32_t enabled_ = 0;
  uint32_t pending_ = 0;
};

}  // namespace sim

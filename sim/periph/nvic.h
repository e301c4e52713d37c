// NVIC model: enables, level-sensitive pending bits fed by the device interrupt lines, priorities.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/regs.h"

namespace sim {

class Nvic : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0xE000E100;
  static constexpr uint32_t kSize = 0x320;  // bytes the board maps: up to IPR7
  static constexpr unsigned kIrqs = 32;

  Nvic(Clock& clock, GuestLog& log);

  // Bit n: IRQ n enabled / pending / active (its handler entered and not yet returned from).
  uint32_t enabled() const { return enabled_; }
  uint32_t pending() const { return pending_; }
  uint32_t active() const { return active_; }
  // Bit n: the device drives IRQ n's line high.
  uint32_t lines() const { return lines_; }
  // Priority byte of IRQ 0..31 (top two bits implemented).
  uint8_t priority(unsigned irq) const;

  // A device drives its interrupt line. While it is high and the interrupt is not active the
  // interrupt is pending; a rising edge pends it even while it is active.
  void set_line(unsigned irq, bool level);
  // The processor enters IRQ n's handler: pending cleared, active set.
  void activate(unsigned irq);
  // The processor returns from IRQ n's handler: no longer active, and pending again if its line
  // is still high.
  void deactivate(unsigned irq);
  // A processor reset ends every handler: nothing is active any more.
  void clear_active() { active_ = 0; }

  // Nothing enabled, pending or active; the device lines keep their levels (their models reset
  // them first).
  void reset() override {
    RegisterBlock::reset();
    enabled_ = pending_ = active_ = 0;
  }

 protected:
  uint32_t value_of(uint32_t offset) const override;
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  uint32_t enabled_ = 0;
  uint32_t pending_ = 0;
  uint32_t active_ = 0;
  uint32_t lines_ = 0;
};

}  // namespace sim

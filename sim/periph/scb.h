// SCB model (Cortex-M0+ r0p1): CPUID, ICSR's SysTick pend bits, VTOR, AIRCR, SCR, CCR, SHPR2/3.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/regs.h"
#include "sim/periph/systick.h"

namespace sim {

class Scb : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0xE000ED00;
  static constexpr uint32_t kSize = 0x40;  // bytes the board maps

  Scb(Clock& clock, GuestLog& log, SysTick& systick);

  // Priority byte of SysTick (SHPR3 31:24): 0x00, 0x40, 0x80 or 0xC0.
  uint8_t systick_priority() const { return static_cast<uint8_t>(peek(0x20) >> 24); }
  uint8_t pendsv_priority() const { return static_cast<uint8_t>(peek(0x20) >> 16); }
  uint8_t svcall_priority() const { return static_cast<uint8_t>(peek(0x1C) >> 24); }
  uint32_t vtor() const { return peek(0x08); }

 protected:
  uint32_t value_of(uint32_t offset) const override;
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  void write_icsr(uint32_t written);
  void write_aircr(uint32_t written);

  SysTick& systick_;
};

}  // namespace sim

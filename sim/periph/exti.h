// EXTI model: interrupt/event masks, edge triggers, software triggers and pending bits.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/regs.h"

namespace sim {

class Exti : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x40010400;
  static constexpr uint32_t kSize = 0x400;  // bytes the board maps

  Exti(Clock& clock, GuestLog& log);

  // An edge on line 0..22; sets the pending bit when that edge's trigger is selected.
  void line_edge(int line, bool rising);
  uint32_t pending() const { return peek(0x14); }
  // Pending lines whose interrupt request is unmasked (what would reach the NVIC).
  uint32_t requests() const { return peek(0x14) & peek(0x00); }

 protected:
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;
};

}  // namespace sim

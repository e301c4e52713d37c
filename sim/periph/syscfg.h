// SYSCFG model: the external-interrupt port selection (EXTICR1..4).
#pragma once

#include <cstdint>
#include <functional>

#include "sim/core/clock.h"
#include "sim/core/regs.h"

namespace sim {

class Syscfg : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x40010000;
  static constexpr uint32_t kSize = 0x400;  // bytes the board maps

  Syscfg(Clock& clock, GuestLog& log, std::function<bool()> clock_on = {});

  // Port code routed to EXTI line 0..15: 0 PA, 1 PB, 2 PC, 3 PD, 4 PE, 5 PH.
  unsigned exti_port(int line) const;

 protected:
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;
};

}  // namespace sim

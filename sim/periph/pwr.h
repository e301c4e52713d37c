// PWR model: the regulator's voltage range (VOS) and its VOSF settling flag.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/core/clock.h"
#include "sim/core/regs.h"
#include "sim/core/timer.h"

namespace sim {

class Pwr : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x40007000;
  static constexpr uint32_t kSize = 0x400;  // bytes the board maps
  // How long VOSF stays set after a VOS change (the regulator's settling time; a model figure).
  static constexpr Duration kVosSettle = std::chrono::duration_cast<Duration>(microseconds(100));

  Pwr(Clock& clock, GuestLog& log, std::function<bool()> clock_on = {});

  // 1, 2 or 3 as VOS selects (0 for the forbidden VOS = 00).
  int voltage_range() const;
  bool vos_settling() const;

  void reset() override {
    RegisterBlock::reset();
    vos_timer_.cancel();
  }

 protected:
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  void write_cr(uint32_t old);

  Clock& clock_;
  Timer vos_timer_{clock_};
};

}  // namespace sim

// Flash interface model: the access control register (wait states, prefetch, pre-read, buffer).
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/regs.h"

namespace sim {

class FlashIf : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x40022000;
  static constexpr uint32_t kSize = 0x400;  // bytes the board maps

  FlashIf(Clock& clock, GuestLog& log);

  uint32_t acr() const { return peek(0x00); }
  // Whether LATENCY (one wait state) was set at any time since reset.
  bool latency_ever_set() const { return latency_ever_set_; }

  void reset() override {
    RegisterBlock::reset();
    latency_ever_set_ = false;
  }

 protected:
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  bool latency_ever_set_ = false;
};

}  // namespace sim

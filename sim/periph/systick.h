// SysTick model: the 24-bit down counter of the core, counting processor clock cycles.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/regs.h"

namespace sim {

// Registers itself with the clock as a cycle listener (and removes itself when destroyed): do not
// add it again.
class SysTick : public RegisterBlock, public WrappingCounter {
 public:
  static constexpr uint32_t kBase = 0xE000E010;
  static constexpr uint32_t kSize = 0x10;  // bytes the board maps

  SysTick(Clock& clock, GuestLog& log);
  ~SysTick() override;

  void on_cycles(uint64_t n) override;

  // The SysTick exception is pending: the counter reached 0 with TICKINT set, or ICSR.PENDSTSET.
  bool pending() const { return pending_; }
  void clear_pending() { pending_ = false; }
  void set_pending() { pending_ = true; }
  uint32_t reload() const;
  bool enabled() const;
  bool tick_interrupt() const;
  uint32_t current() const;
  // Times the counter reached 0 since reset.
  uint64_t wraps() const override { return wraps_; }
  // Cycles until the counter next reaches 0: from 0 it loads RELOAD first, so the period is
  // RELOAD + 1.
  uint64_t cycles_to_wrap() const override;

  // The exception is no longer pending. wraps() keeps counting across it: the wait-loop skipper
  // compares it between passes and must never see it go back.
  void reset() override {
    RegisterBlock::reset();
    pending_ = false;
  }

 protected:
  void on_read(uint32_t offset) override;
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  void write_csr(uint32_t old);
  void count_to_zero(uint64_t times);

  Clock& clock_;
  bool pending_ = false;
  uint64_t wraps_ = 0;
};

}  // namespace sim

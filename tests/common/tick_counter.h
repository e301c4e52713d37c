// A stand-in for SysTick in tests of the wait-loop skipper and the ARM back end's pass tracking.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"

namespace sim::test {

// A tick counter that wraps every `period` cycles.
class TickCounter : public WrappingCounter {
 public:
  explicit TickCounter(uint64_t period) : period_(period), left_(period) {}
  void on_cycles(uint64_t n) override {
    while (n >= left_) {
      n -= left_;
      left_ = period_;
      ++wraps_;
    }
    left_ -= n;
  }
  uint64_t cycles_to_wrap() const override { return left_; }
  uint64_t wraps() const override { return wraps_; }

 private:
  uint64_t period_, left_, wraps_ = 0;
};

}  // namespace sim::test

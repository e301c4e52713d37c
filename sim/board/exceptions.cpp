// Exception arbitration and nesting of the Cortex-M0+.
#include "sim/board/exceptions.h"

#include <algorithm>

namespace sim {

unsigned Exceptions::priority_of(unsigned number) const {
  if (number == kSysTick) return scb_.systick_priority();
  if (number == kPendSv) return scb_.pendsv_priority();
  if (number == kSvcall) return scb_.svcall_priority();
  if (number >= kFirstIrq && number < kFirstIrq + Nvic::kIrqs) return nvic_.priority(number - kFirstIrq);
  return 0;
}

unsigned Exceptions::execution_priority(bool primask) const {
  if (primask) return 0;
  unsigned p = kThreadPriority;
  for (size_t i = 0; i < depth_; ++i) p = std::min(p, priority_of(stack_[i]));
  return p;
}

unsigned Exceptions::next(bool primask) const {
  const unsigned limit = execution_priority(primask);
  unsigned best = 0, best_priority = limit;
  // In order of exception number, so on equal priority the lower number stays chosen.
  if (systick_.pending() && priority_of(kSysTick) < best_priority) {
    best = kSysTick;
    best_priority = priority_of(kSysTick);
  }
  for (uint32_t irqs = nvic_.enabled() & nvic_.pending() & ~nvic_.active(); irqs != 0; irqs &= irqs - 1) {
    const unsigned number = kFirstIrq + static_cast<unsigned>(__builtin_ctz(irqs));
    if (priority_of(number) < best_priority) {
      best = number;
      best_priority = priority_of(number);
    }
  }
  return best;
}

bool Exceptions::enter(unsigned number) {
  if (depth_ == kMaxDepth) return false;
  if (number == kSysTick) systick_.clear_pending();
  if (number >= kFirstIrq) nvic_.activate(number - kFirstIrq);
  stack_[depth_++] = number;
  return true;
}

unsigned Exceptions::leave() {
  if (depth_ == 0) return 0;
  const unsigned number = stack_[--depth_];
  if (number >= kFirstIrq) nvic_.deactivate(number - kFirstIrq);
  return active();
}

void Exceptions::reset() {
  depth_ = 0;
  nvic_.clear_active();
}

}  // namespace sim

// The processor's exception state, shared by both back ends: which handlers are active (nested),
// and which pending exception the Cortex-M0+ takes next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/core/cortex_m0plus.h"
#include "sim/periph/nvic.h"
#include "sim/periph/scb.h"
#include "sim/periph/systick.h"

namespace sim {

// Exception numbers as IPSR shows them: SVCall 11, PendSV 14, SysTick 15, IRQ n at 16 + n.
//
// Arbitration as on ARMv6-M: the execution priority is that of the highest-priority active
// handler (the lowest value), or above every configurable level in thread mode; PRIMASK raises it
// to 0. A pending exception preempts only with a priority value strictly below the execution
// priority, so an equal priority never preempts. Among pending exceptions the lowest value wins,
// and on a tie the lowest exception number (SysTick before every IRQ, IRQ 5 before IRQ 27).
// SysTick's level comes from SHPR3, SVCall's from SHPR2, an IRQ's from its NVIC IPR byte; an IRQ
// takes part only while the NVIC enables it. PendSV is never pended here (the SCB model reports
// PENDSVSET), NMI and HardFault are not delivered (the back ends report a fault as a halt).
class Exceptions {
 public:
  static constexpr unsigned kSvcall = 11;
  static constexpr unsigned kPendSv = 14;
  static constexpr unsigned kSysTick = 15;
  static constexpr unsigned kFirstIrq = 16;
  // Priority of thread mode: below every configurable level (0x00..0xC0).
  static constexpr unsigned kThreadPriority = 0x100;
  // Deepest nesting: one handler per priority level, plus an SVC on top.
  static constexpr size_t kMaxDepth = 5;

  Exceptions(SysTick& systick, Scb& scb, Nvic& nvic) : systick_(systick), scb_(scb), nvic_(nvic) {}

  // Priority byte of an exception number (0 for numbers without a configurable priority).
  unsigned priority_of(unsigned number) const;
  unsigned execution_priority(bool primask) const;
  // The pending exception the core takes now, or 0 when none may preempt. With primask false
  // this is also what wakes the core from WFI (which ignores PRIMASK).
  unsigned next(bool primask) const;

  // The handler of `number` starts: its pending state is cleared and it becomes active.
  // False (and nothing changed) when the nesting would exceed kMaxDepth.
  bool enter(unsigned number);
  // The active handler returns; the exception number it returns to (0: thread mode).
  unsigned leave();
  // The handler running (IPSR), 0 in thread mode.
  unsigned active() const { return depth_ == 0 ? 0 : stack_[depth_ - 1]; }
  size_t depth() const { return depth_; }
  // A processor reset: no handler active.
  void reset();

 private:
  SysTick& systick_;
  Scb& scb_;
  Nvic& nvic_;
  std::array<unsigned, kMaxDepth> stack_{};
  size_t depth_ = 0;
};

}  // namespace sim

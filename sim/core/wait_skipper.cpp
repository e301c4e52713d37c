// The wait-loop skipper.
#include "sim/core/wait_skipper.h"

#include <algorithm>

namespace sim {

void WaitLoopSkipper::open(uint64_t cycles, uint64_t instructions, uint64_t exceptions) {
  pass_ = Signature{};
  disturbed_ = false;
  start_cycles_ = cycles;
  start_instructions_ = instructions;
  start_exceptions_ = exceptions;
  start_wraps_ = tick_.wraps();
  start_scheduled_ = clock_.events_scheduled();
  start_fired_ = clock_.events_fired();
  opened_ = true;
}

void WaitLoopSkipper::restart(uint64_t cycles, uint64_t instructions, uint64_t exceptions) {
  last_quiet_ = false;
  open(cycles, instructions, exceptions);
}

bool WaitLoopSkipper::close_pass(uint64_t place, uint64_t cycles, uint64_t instructions, uint64_t exceptions) {
  Signature sig = pass_;
  sig.place = place;
  sig.cycles = cycles - start_cycles_;
  sig.instructions = instructions - start_instructions_;
  // Nothing happened behind the pass's back: nothing written, no exception taken, no wrap, and
  // no model event scheduled or fired, so what it read still holds.
  const bool quiet = opened_ && !disturbed_ && exceptions == start_exceptions_ && tick_.wraps() == start_wraps_ &&
                     clock_.events_scheduled() == start_scheduled_ && clock_.events_fired() == start_fired_;
  const bool alike = quiet && last_quiet_ && sig == last_;
  last_ = sig;
  last_quiet_ = quiet;
  open(cycles, instructions, exceptions);
  return alike && enabled_;
}

uint64_t WaitLoopSkipper::cycles_to_change(Duration deadline) const {
  const uint64_t n = std::min({clock_.cycles_to_reach(clock_.next_event(), kMaxSkipCycles),
                               clock_.cycles_to_reach(deadline, kMaxSkipCycles), tick_.cycles_to_wrap()});
  return std::max<uint64_t>(n, 1);
}

uint64_t WaitLoopSkipper::skip(Duration deadline) {
  if (last_.cycles == 0) return 0;
  const uint64_t room = std::min({clock_.cycles_within(clock_.next_event(), kMaxSkipCycles),
                                  clock_.cycles_within(deadline, kMaxSkipCycles), tick_.cycles_to_wrap()});
  const uint64_t passes = room / last_.cycles;
  if (passes == 0) return 0;
  const uint64_t n = passes * last_.cycles;
  clock_.advance_cycles(n);
  skipped_cycles_ += n;
  start_cycles_ += n;
  start_instructions_ += passes * last_.instructions;
  return passes;
}

}  // namespace sim

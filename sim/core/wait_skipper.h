// The wait-loop skipper both CPU back ends use: it recognises a firmware pass that repeats
// unchanged and lets virtual time jump over the passes that cannot end the wait.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"

namespace sim {

// THE CONTRACT every model keeps, on which each skip rests:
//
//   A model's state, and what its registers read, change only at its own clock events
//   (Clock::schedule_at), at an access to its registers, or, for the tick counter, at a wrap.
//   The same reads repeated with none of those in between return the same values and have no
//   further effect (a read-to-clear flag is clear the second time).
//
// So a model must not derive a register's value from the clock's time when it is read (a
// counter that runs on its own is a WrappingCounter or schedules an event where its value
// matters), and must schedule an event for every change the firmware could see: a byte arriving
// on a line, a flag that sets after a delay. A model that breaks this makes skipped runs differ
// from unskipped ones; the tests that run the firmware both ways catch it.
//
// A pass is the code a back end runs from one boundary of a loop to the next (the ARM back end:
// one entry of an anchor block to the next; the host back end: one poll to the next). The
// skipper gathers the register reads of the pass in progress; the back end tells it of writes
// and of anything else that disturbs the pass. When a pass closes it compares it with the one
// before: the same place, cycles, instructions and reads, no register write, no exception, no
// model event scheduled or fired, no wrap. If the back end also finds its own state where the
// pass began (the ARM core's registers and RAM; the host firmware's poll site), every later pass
// repeats this one until the next event or wrap, and skip() lets those passes go by at once.
//
// A skip stops short of the tick counter's next wrap rather than going through it: a wrap pends
// SysTick, whose handler the core then runs as it would have (the tick count in RAM changes), and
// the passes after it are measured afresh. The firmware's 1 ms tick therefore bounds one skip;
// an idle core sleeping in WFI moves from wrap to wrap by cycles_to_change() the same way.
//
// A debugger's hold (ArmDebugger::debug_resume) forgets the passes seen, so a skip only ever
// follows passes that ran whole under the breakpoints and watchpoints in force and met none.
class WaitLoopSkipper {
 public:
  // Longest single skip, so cycle counts stay far from overflow.
  static constexpr uint64_t kMaxSkipCycles = 1u << 22;

  WaitLoopSkipper(Clock& clock, const WrappingCounter& tick) : clock_(clock), tick_(tick) {}

  void set_enabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  uint64_t skipped_cycles() const { return skipped_cycles_; }

  // The pass in progress.
  void read(uint32_t addr, unsigned size, uint32_t value) {
    pass_.hash = mix(mix(pass_.hash, addr | uint64_t{size} << 32), value);
    ++pass_.reads;
  }
  void disturb() { disturbed_ = true; }
  unsigned reads() const { return pass_.reads; }

  // Closes the pass in progress at `place` and opens the next. `cycles`, `instructions` and
  // `exceptions` are the back end's running counts. True when the closed pass ran like the one
  // before it with nothing happening behind their backs: the back end then checks its own state.
  bool close_pass(uint64_t place, uint64_t cycles, uint64_t instructions, uint64_t exceptions);
  // Forgets the passes so far (a new anchor, a reset); the next pass opens at these counts.
  void restart(uint64_t cycles, uint64_t instructions, uint64_t exceptions);

  uint64_t pass_cycles() const { return last_.cycles; }
  uint64_t pass_instructions() const { return last_.instructions; }

  // Cycles until the first thing that can change what the core sees: the next model event comes
  // due, the tick counter wraps, or `deadline` is reached; at least 1, at most kMaxSkipCycles.
  // Both back ends sleep in WFI by it, and the ARM back end plans its next look at the models.
  uint64_t cycles_to_change(Duration deadline) const;

  // Lets whole passes go by: as many as keep the clock before the next model event, the next
  // wrap and `deadline`. Advances the clock and returns the number of passes (0: none fit).
  uint64_t skip(Duration deadline);

 private:
  struct Signature {
    uint64_t place = 0, cycles = 0, instructions = 0, hash = 0;
    unsigned reads = 0;
    bool operator==(const Signature&) const = default;
  };

  static uint64_t mix(uint64_t h, uint64_t v) { return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }
  void open(uint64_t cycles, uint64_t instructions, uint64_t exceptions);

  Clock& clock_;
  const WrappingCounter& tick_;
  bool enabled_ = true;
  uint64_t skipped_cycles_ = 0;

  Signature pass_;  // the reads so far of the pass in progress
  bool disturbed_ = false;
  uint64_t start_cycles_ = 0, start_instructions_ = 0, start_exceptions_ = 0, start_wraps_ = 0;
  uint64_t start_scheduled_ = 0, start_fired_ = 0;
  bool opened_ = false;
  Signature last_;  // the pass closed last
  bool last_quiet_ = false;
};

}  // namespace sim

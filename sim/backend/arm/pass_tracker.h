// The passes of the ARM core's wait loops, as the WaitLoopSkipper sees them (internal to
// sim/backend/arm).
#pragma once

#include <cstdint>
#include <memory>

#include "sim/backend/arm/arm_engine.h"
#include "sim/core/wait_skipper.h"

namespace sim {

// The target of a backward branch in thread mode becomes the anchor; a pass runs from one entry
// of the anchor block to the next. Each pass goes to the skipper; one like the pass before that
// also leaves the core's registers (and RAM, where it stored) as it found them repeats unchanged
// until the next event or wrap, and the core skips the passes after it (Core::skip_passes). A
// loop whose passes look alike but change a register (a counted loop) is looked at ever less
// often; an anchor whose passes are unlike, or too long for a wait, is given up for the next.
class PassTracker {
 public:
  static constexpr uint32_t kNoAnchor = 1;  // odd: no block starts there
  static constexpr unsigned kStateWords = ArmEngine::kStateWords;
  // A pass longer than this is no wait loop's: the anchor moves to the next backward branch.
  static constexpr uint64_t kMaxPassCycles = 4096;
  // Passes in a row unlike the one before (a loop over data, or an anchor reached twice a round):
  // after this many the anchor moves on.
  static constexpr unsigned kMaxUnlikePasses = 16;
  // Looks at the core's state back off to every 2^n-th alike pass, n at most this.
  static constexpr unsigned kMaxBackoff = 8;

  // What the tracker needs of the core.
  class Core {
   public:
    struct Counts {
      uint64_t cycles = 0, instructions = 0, exceptions = 0;
    };
    // The running counts; flush() first hands the cycles run so far to the clock (so its wraps
    // and due events are as they are at this block entry).
    virtual Counts counts() const = 0;
    virtual Counts flush() = 0;
    // r0-r15, xPSR, PRIMASK.
    virtual void read_state(uint32_t out[kStateWords]) const = 0;
    // The pass just closed repeats unchanged: let the skipper take the ones after it.
    virtual void skip_passes() = 0;

   protected:
    ~Core() = default;
  };

  // `ram` is the core's RAM (ram_size bytes), compared whole across a pass that stored.
  PassTracker(Core& core, WaitLoopSkipper& skipper, const uint8_t* ram, uint32_t ram_size)
      : core_(core), skipper_(skipper), ram_(ram), ram_size_(ram_size), snapshot_(new uint8_t[ram_size]) {}

  // Inline, as are the passes let go by while looks back off: both run at every block entry.
  // Whether the entry of the block at `addr` from the one at `from`, `cycles` into the run, means
  // anything to the tracking: the anchor reached, a new one to find, the pass in progress too
  // long.
  bool event(uint32_t addr, uint32_t from, uint64_t cycles) const {
    if (addr == anchor_) return true;
    return anchor_ == kNoAnchor ? addr <= from : cycles > expires_;
  }
  // At an event: true when it is the anchor reached while looks back off (nothing more to do).
  bool unlooked(uint32_t addr, uint64_t cycles) {
    if (addr != anchor_ || looks_ <= 1 || state_valid_) return false;
    --looks_;
    expires_ = cycles + kMaxPassCycles;
    stored_ = false;
    return true;
  }
  // At an event that unlooked() left: closes the pass or moves the anchor. `in_handler`: an
  // exception is being handled (a handler's loop is no anchor, its passes are never alike).
  void track(uint32_t addr, uint32_t from, bool in_handler);
  // The block just counted stored to memory.
  void note_store(bool stored) { stored_ = stored_ || stored; }
  // The core was held or reset: the passes so far say nothing of the next.
  void forget() { anchor_ = kNoAnchor; }
  uint32_t anchor() const { return anchor_; }

 private:
  void set_anchor(uint32_t addr);
  void close_pass(bool in_handler);

  // What the per-block path reads first.
  uint32_t anchor_ = kNoAnchor;
  unsigned looks_ = 0;
  uint64_t expires_ = 0;  // the cycles past which the pass in progress is too long
  bool stored_ = false;
  // The core's state (and RAM, where the pass stored) where the pass in progress began.
  bool state_valid_ = false;
  unsigned unlike_ = 0;
  unsigned backoff_ = 0;
  Core& core_;
  WaitLoopSkipper& skipper_;
  const uint8_t* ram_;
  uint32_t ram_size_;
  uint32_t state_[kStateWords] = {};
  bool ram_valid_ = false;
  std::unique_ptr<uint8_t[]> snapshot_;
};

}  // namespace sim

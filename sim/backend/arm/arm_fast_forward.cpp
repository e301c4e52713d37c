// Wait-loop fast-forward of the ARM back end: the passes of a loop, from one entry of its anchor
// block to the next, go to the core's WaitLoopSkipper; a pass that leaves the core's registers
// and RAM as it found them is skipped, with every pass after it up to the next event or wrap.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "sim/backend/arm/arm_backend.h"

namespace sim {

namespace {

// Passes in a row unlike the one before (a loop over data, or an anchor reached twice a round):
// after this many the anchor moves on.
constexpr unsigned kMaxUnlikePasses = 16;
// Looks at the core's state back off to every 2^n-th alike pass (a counted loop: its passes
// look alike but change a register), n at most this.
constexpr unsigned kMaxBackoff = 8;

}  // namespace

void ArmBackend::set_anchor(uint32_t addr) {
  anchor_ = addr;
  anchor_expires_ = run_cycles_ + kMaxPassCycles;
  unlike_passes_ = 0;
  backoff_ = 0;
  wait_looks_ = 0;
  state_valid_ = false;
  ram_valid_ = false;
  pass_stored_ = false;
  skipper().restart(run_cycles_, instructions_, exceptions_taken_);
}

// At each block entry, once the block before it is counted. `from` is that block's address.
void ArmBackend::track_passes(uint32_t addr, uint32_t from) {
  if (addr == anchor_) return close_pass();
  if (anchor_ != kNoAnchor && run_cycles_ <= anchor_expires_) return;
  // A backward branch in thread mode begins a loop: its target is the new anchor.
  if (addr <= from && core_.active == 0) set_anchor(addr);
  else if (anchor_ != kNoAnchor) anchor_ = kNoAnchor;
}

void ArmBackend::close_pass() {
  anchor_expires_ = run_cycles_ + kMaxPassCycles;
  if (wait_looks_ > 0 && !state_valid_) {
    // Backing off from a loop whose passes change the core's state (a counted loop): its passes
    // go by unlooked at, as cheaply as any block, and the last opens a pass to look at afresh.
    pass_stored_ = false;
    if (--wait_looks_ == 0) {
      flush_cycles();
      skipper().restart(run_cycles_, instructions_, exceptions_taken_);
    }
    return;
  }
  flush_cycles();  // the clock, SysTick's wraps and due events as they are at this entry
  const bool alike = skipper().close_pass(anchor_, run_cycles_, instructions_, exceptions_taken_);
  const bool stored = std::exchange(pass_stored_, false);
  if (!alike || core_.active != 0) {
    state_valid_ = false;
    if (++unlike_passes_ >= kMaxUnlikePasses) anchor_ = kNoAnchor;
    return;
  }
  unlike_passes_ = 0;
  uint32_t state[kStateWords];
  read_state(state);
  if (state_valid_) {
    // The pass began with this state: a pass that stored may still have left RAM as it was.
    bool same = std::memcmp(state, pass_state_, sizeof state) == 0;
    if (same && stored) same = ram_valid_ && std::memcmp(ram_.get(), ram_snapshot_.get(), kRamSize) == 0;
    if (!same) {
      backoff_ = std::min(backoff_ + 1, kMaxBackoff);
      wait_looks_ = (1u << backoff_) - 1;
      state_valid_ = false;
      return;
    }
    backoff_ = 0;
    if ((state[kStateWords - 1] & 1) == 0) skip_passes();  // not with PRIMASK set: that is a halt's to find
  }
  std::memcpy(pass_state_, state, sizeof state);
  state_valid_ = true;
  ram_valid_ = stored;  // the pass that follows will likely store too: keep RAM as it begins
  if (stored) std::memcpy(ram_snapshot_.get(), ram_.get(), kRamSize);
}

void ArmBackend::skip_passes() {
  const uint64_t passes = skipper().skip(stop_at_);
  if (passes == 0) return;
  const uint64_t n = passes * skipper().pass_cycles();
  run_cycles_ += n;
  flushed_ += n;
  instructions_ += passes * skipper().pass_instructions();
  skipped_instructions_ += passes * skipper().pass_instructions();
  service_at_ = run_cycles_;
}

// r0-r12, SP, LR, PC, xPSR, PRIMASK in one call to the engine.
void ArmBackend::read_state(uint32_t out[kStateWords]) const {
  static int ids[kStateWords] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,     UC_ARM_REG_R3, UC_ARM_REG_R4,
                                 UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,     UC_ARM_REG_R8, UC_ARM_REG_R9,
                                 UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12,    UC_ARM_REG_SP, UC_ARM_REG_LR,
                                 UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};
  void* ptrs[kStateWords];
  for (unsigned i = 0; i < kStateWords; ++i) {
    out[i] = 0;
    ptrs[i] = &out[i];
  }
  uc_reg_read_batch(uc_, ids, ptrs, kStateWords);
}

}  // namespace sim

// The ARM core's wait-loop passes: anchors, the likeness of a pass to the one before, back-off.
#include "sim/backend/arm/pass_tracker.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

void PassTracker::set_anchor(uint32_t addr) {
  const Core::Counts c = core_.counts();
  anchor_ = addr;
  expires_ = c.cycles + kMaxPassCycles;
  unlike_ = 0;
  backoff_ = 0;
  looks_ = 0;
  state_valid_ = false;
  ram_valid_ = false;
  stored_ = false;
  skipper_.restart(c.cycles, c.instructions, c.exceptions);
}

void PassTracker::track(uint32_t addr, uint32_t from, bool in_handler) {
  if (addr == anchor_) return close_pass(in_handler);
  if (anchor_ != kNoAnchor && core_.counts().cycles <= expires_) return;
  // A backward branch in thread mode begins a loop: its target is the new anchor.
  if (addr <= from && !in_handler) set_anchor(addr);
  else if (anchor_ != kNoAnchor) anchor_ = kNoAnchor;
}

void PassTracker::close_pass(bool in_handler) {
  if (looks_ > 0 && !state_valid_) {
    // Backing off from a loop whose passes change the core's state (a counted loop): its passes
    // go by unlooked at, and the last opens a pass to look at afresh.
    expires_ = core_.counts().cycles + kMaxPassCycles;
    stored_ = false;
    if (--looks_ == 0) {
      const Core::Counts c = core_.flush();
      skipper_.restart(c.cycles, c.instructions, c.exceptions);
    }
    return;
  }
  const Core::Counts c = core_.flush();
  expires_ = c.cycles + kMaxPassCycles;
  const bool alike = skipper_.close_pass(anchor_, c.cycles, c.instructions, c.exceptions);
  const bool stored = std::exchange(stored_, false);
  if (!alike || in_handler) {
    state_valid_ = false;
    if (++unlike_ >= kMaxUnlikePasses) anchor_ = kNoAnchor;
    return;
  }
  unlike_ = 0;
  uint32_t state[kStateWords];
  core_.read_state(state);
  if (state_valid_) {
    // The pass began with this state: a pass that stored may still have left RAM as it was.
    bool same = std::memcmp(state, state_, sizeof state) == 0;
    if (same && stored) same = ram_valid_ && std::memcmp(ram_, snapshot_.get(), ram_size_) == 0;
    if (!same) {
      backoff_ = std::min(backoff_ + 1, kMaxBackoff);
      looks_ = (1u << backoff_) - 1;
      state_valid_ = false;
      return;
    }
    backoff_ = 0;
    if ((state[kStateWords - 1] & 1) == 0) core_.skip_passes();  // not with PRIMASK set: that is a halt's to find
  }
  std::memcpy(state_, state, sizeof state);
  state_valid_ = true;
  ram_valid_ = stored;  // the pass that follows will likely store too: keep RAM as it begins
  if (stored) std::memcpy(snapshot_.get(), ram_, ram_size_);
}

}  // namespace sim

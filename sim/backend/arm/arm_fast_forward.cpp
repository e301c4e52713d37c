// Wait-loop fast-forward of the ARM back end: passes of a polling loop that repeat unchanged are
// skipped in whole passes up to the next thing that can change what the loop reads.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "sim/backend/arm/arm_backend.h"

namespace sim {

namespace {

// Reads of other registers a pass may make; beyond that the anchor moves on (no wait loop here).
constexpr unsigned kMaxPassReads = 8;

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

void ArmBackend::start_pass(uint32_t addr, unsigned size) {
  pass_.open = true;
  pass_.block = prev_addr_;
  pass_.addr = addr;
  pass_.size = size;
  pass_.dirty = false;
  pass_.start_cycles = run_cycles_;
  pass_.start_instructions = instructions_;
  pass_.exceptions = exceptions_taken_;
  pass_.wraps = board_.systick().wraps();
  pass_.next_event = board_.clock().next_event();
  pass_.sig = PassSignature{};
  pass_.reading_anchor = true;
}

// Called before each peripheral read, once time is up to date.
void ArmBackend::pass_boundary(uint32_t addr, unsigned size) {
  pass_.reading_anchor = false;
  if (!fast_forward_) return;
  const bool anchor = pass_.open && prev_addr_ == pass_.block && addr == pass_.addr && size == pass_.size;
  if (!anchor) {
    if (!pass_.open || pass_.dirty || pass_.sig.reads >= kMaxPassReads) {
      last_sig_valid_ = false;
      pass_regs_valid_ = false;
      start_pass(addr, size);
    }
    return;
  }
  PassSignature sig = pass_.sig;
  sig.cycles = run_cycles_ - pass_.start_cycles;
  sig.instructions = instructions_ - pass_.start_instructions;
  const Clock& clock = board_.clock();
  // Nothing happened behind the pass's back: no model event came due or was scheduled, SysTick
  // did not wrap, no exception ran, nothing was written.
  const bool quiet = !pass_.dirty && exceptions_taken_ == pass_.exceptions && active_ == 0 &&
                     board_.systick().wraps() == pass_.wraps && clock.next_event() == pass_.next_event &&
                     pass_.next_event > clock.now();
  const bool repeated = quiet && last_sig_valid_ && sig == last_sig_;
  last_sig_ = sig;
  last_sig_valid_ = quiet;
  if (repeated) {
    uint32_t regs[17];
    read_regs(regs);
    regs[15] = reg(UC_ARM_REG_XPSR);
    regs[16] = reg(UC_ARM_REG_PRIMASK);
    if (pass_regs_valid_ && std::memcmp(regs, pass_regs_, sizeof regs) == 0 && (regs[16] & 1) == 0)
      skip_passes(sig.cycles, sig.instructions);
    std::memcpy(pass_regs_, regs, sizeof regs);
    pass_regs_valid_ = true;
  } else {
    pass_regs_valid_ = false;
  }
  start_pass(addr, size);
}

void ArmBackend::pass_read(uint32_t addr, unsigned size, uint32_t value) {
  if (!fast_forward_ || !pass_.open) return;
  if (pass_.reading_anchor) {
    pass_.sig.anchor_value = value;
    pass_.reading_anchor = false;
    return;
  }
  pass_.sig.hash = mix(mix(pass_.sig.hash, addr | uint64_t{size} << 32), value);
  ++pass_.sig.reads;
}

// Whole cycles that keep the clock at or before t.
uint64_t ArmBackend::cycles_before(Duration t) const {
  const Clock& clock = board_.clock();
  if (t <= clock.now()) return 0;
  if (t == Duration::max()) return kMaxSkipCycles;
  const unsigned __int128 n =
      static_cast<unsigned __int128>((t - clock.now()).count()) * clock.core_hz() / 1'000'000'000'000ull;
  return n > kMaxSkipCycles ? kMaxSkipCycles : static_cast<uint64_t>(n);
}

void ArmBackend::skip_passes(uint64_t pass_cycles, uint64_t pass_instructions) {
  if (pass_cycles == 0) return;
  const SysTick& tick = board_.systick();
  uint64_t room = std::min({cycles_before(board_.clock().next_event()), cycles_before(stop_at_), kMaxSkipCycles});
  // Up to the next time the counter reaches 0 (from 0 it loads RELOAD first).
  if (tick.enabled() && tick.reload() != 0)
    room = std::min<uint64_t>(room, tick.current() == 0 ? tick.reload() + 1ull : tick.current());
  const uint64_t passes = room / pass_cycles;
  if (passes == 0) return;
  const uint64_t n = passes * pass_cycles;
  flush_cycles();
  run_cycles_ += n;
  flushed_ += n;
  instructions_ += passes * pass_instructions;
  skipped_cycles_ += n;
  board_.clock().advance_cycles(n);
  service_at_ = run_cycles_;
}

}  // namespace sim

// The ARM back end under a debugger: breakpoints, watchpoints, single steps, registers and
// memory as a probe reaches them.
#include "sim/backend/arm/arm_debugger.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/backend/arm/arm_hooks.h"

namespace sim {

namespace {

// A memory hook sees the address an access starts at: a word access that starts up to 3 bytes
// before a watched range still touches it.
constexpr uint32_t kWatchMargin = 3;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("Unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

// The instruction hook makes the engine keep its PC at every instruction (so a memory hook and a
// halt see the accessing instruction's) and lets a stop come between two instructions. It costs
// a call per instruction, so it is there only while a debugger is attached.
void ArmDebugger::set_debugging(bool on) {
  if (on == debugging()) return;
  uc_engine* uc = engine_.uc();
  if (on) {
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&ArmHooks::debug_code), hook_ctx_, 1, 0),
          "add the debugger's instruction hook");
    code_hook_ = h;
  } else {
    clear_debug_points();
    uc_hook_del(uc, *code_hook_);
    code_hook_.reset();
    // The engine only marks a hook deleted and still translates code for it until a run ends:
    // a run that ends where it begins executes nothing and lets it go.
    const uint32_t at = pc();
    uc_emu_start(uc, at | 1u, at, 0, 0);
  }
  engine_.drop_translations();  // code translated before (or after) calls the hook (or still would)
}

void ArmDebugger::set_fast_forward(bool on) {
  fast_forward_ = on;
  // A skipped pass would make its reads and writes of a watched byte unseen.
  core_.set_skipping(on && watches_.empty());
}

void ArmDebugger::on_reset() {
  stop_ = DebugStop{};
  skip_.reset();
  watched_.reset();
}

void ArmDebugger::forget_stop() {
  stop_ = DebugStop{};
  watched_.reset();
  const uint32_t at = pc();
  if (breakpoints_.contains(at)) skip_ = at;
  else skip_.reset();
  // A held core breaks any wait-loop pass under way (the debugger may have changed registers,
  // memory or breakpoints): start observing afresh. Every stop is followed by this, so a skip
  // only ever follows passes that ran whole, under the breakpoints and watchpoints in force, and
  // met none: the passes it lets go by would have met none either.
  core_.held();
}

void ArmDebugger::debug_resume() { forget_stop(); }

// The core takes a pending exception that may preempt before the next instruction (waking from
// WFI for it); the step is then the entry, and it ends at the handler's first instruction. A core
// asleep with nothing to take steps on past its WFI.
void ArmDebugger::debug_step() {
  if (halted()) return;
  forget_stop();
  skip_.reset();  // a step runs the instruction at the PC, breakpoint or not
  core_.step();
  if (!halted() && stop_.kind == DebugStop::Kind::kNone) stop_ = DebugStop{DebugStop::Kind::kStep, pc()};
}

bool ArmDebugger::add_breakpoint(uint32_t addr) {
  addr &= ~1u;
  if (breakpoints_.contains(addr)) return true;
  if (!debugging() || engine_.host_address(addr, 2) == nullptr || breakpoints_.size() >= kMaxBreakpoints) return false;
  breakpoints_.insert(addr);
  return true;
}

bool ArmDebugger::remove_breakpoint(uint32_t addr) {
  addr &= ~1u;
  if (breakpoints_.erase(addr) == 0) return false;
  if (skip_ == addr) skip_.reset();
  return true;
}

bool ArmDebugger::add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
  if (!debugging() || len == 0 || addr + (len - 1) < addr) return false;
  for (const Watch& w : watches_)
    if (w.addr == addr && w.len == len && w.kind == kind) return true;
  if (watches_.size() >= kMaxWatchpoints) return false;
  uc_hook h;
  const uint32_t from = addr >= kWatchMargin ? addr - kWatchMargin : 0;
  const int type = kind == WatchKind::kWrite  ? UC_HOOK_MEM_WRITE
                   : kind == WatchKind::kRead ? UC_HOOK_MEM_READ
                                              : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  check(
      uc_hook_add(engine_.uc(), &h, type, reinterpret_cast<void*>(&ArmHooks::watch), hook_ctx_, from, addr + (len - 1)),
      "add a watchpoint hook");
  watches_.push_back(Watch{addr, len, kind, h});
  set_fast_forward(fast_forward_);
  engine_.drop_translations();  // code translated before may access memory without looking for hooks
  return true;
}

bool ArmDebugger::remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->addr != addr || it->len != len || it->kind != kind) continue;
    uc_hook_del(engine_.uc(), it->hook);
    watches_.erase(it);
    set_fast_forward(fast_forward_);
    return true;
  }
  return false;
}

void ArmDebugger::clear_debug_points() {
  breakpoints_.clear();
  skip_.reset();
  while (!watches_.empty()) {
    const Watch& w = watches_.front();
    remove_watchpoint(w.addr, w.len, w.kind);
  }
}

bool ArmDebugger::debug_read(uint32_t addr, std::span<uint8_t> out) {
  return access(addr, out.data(), static_cast<uint32_t>(out.size()), false);
}

bool ArmDebugger::debug_write(uint32_t addr, std::span<const uint8_t> bytes) {
  return access(addr, const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), true);
}

// Emulator memory is copied directly; elsewhere each access is the largest aligned one (word,
// halfword, byte) that fits, as a probe's memory access port would make it, and a debug access
// of the bus: the models report no guest error for it and the firmware is not blamed.
bool ArmDebugger::access(uint32_t addr, uint8_t* bytes, uint32_t n, bool write) {
  if (uint64_t{addr} + n > 0x100000000ull) return false;
  while (n > 0) {
    if (uint8_t* p = engine_.host_address(addr, 1)) {
      uint32_t run = 1;
      while (run < n && engine_.host_address(addr + run, 1) == p + run) ++run;
      if (write) {
        std::memcpy(p, bytes, run);
        core_.code_changed(addr, run);  // translated code and decoded block costs may hold the old bytes
      } else {
        std::memcpy(bytes, p, run);
      }
      addr += run;
      bytes += run;
      n -= run;
      continue;
    }
    const unsigned size = (addr % 4 == 0 && n >= 4) ? 4 : (addr % 2 == 0 && n >= 2) ? 2 : 1;
    try {
      if (write) {
        uint32_t v = 0;
        std::memcpy(&v, bytes, size);
        bus_.debug_write(addr, v, size, log_);
      } else {
        const uint32_t v = bus_.debug_read(addr, size, log_);
        std::memcpy(bytes, &v, size);
      }
    } catch (const BusFault&) {
      return false;
    }
    addr += size;
    bytes += size;
    n -= size;
  }
  return true;
}

// ---- from the engine's hooks ----

// Before each instruction while a debugger is attached (after the block hooks at a block's first).
void ArmDebugger::on_instruction(uint32_t addr) {
  if (core_.stopping() || halted()) return;
  DebugStop stop;
  if (watched_) {
    // The instruction before accessed a watched byte, and is done: the stop comes here.
    const Watch w = *std::exchange(watched_, std::nullopt);
    stop = DebugStop{DebugStop::Kind::kWatchpoint, w.addr, w.kind};
  } else if (step_left_ >= 0) {
    if (step_left_-- > 0) return;
    stop = DebugStop{DebugStop::Kind::kStep, addr};
  } else if (skip_) {
    if (std::exchange(skip_, std::nullopt) != addr && breakpoints_.contains(addr))
      stop = DebugStop{DebugStop::Kind::kBreakpoint, addr};
  } else if (breakpoints_.contains(addr)) {
    stop = DebugStop{DebugStop::Kind::kBreakpoint, addr};
  }
  if (stop.kind == DebugStop::Kind::kNone) return;
  stop_ = stop;
  core_.stop_before(addr);  // the block's instructions before this one have run, this one has not
}

// Before the access: the instruction completes it (once), and the stop comes before the next
// instruction. Until then neither time checks nor an exception entry come between the two.
void ArmDebugger::on_access(uint32_t addr, unsigned size, bool write) {
  if (halted() || stop_.kind != DebugStop::Kind::kNone || watched_) return;
  for (const Watch& w : watches_) {
    if (!(addr < w.addr + w.len && w.addr < addr + size)) continue;
    if ((w.kind == WatchKind::kWrite && !write) || (w.kind == WatchKind::kRead && write)) continue;
    watched_ = w;
    core_.hold_time();
    return;
  }
}

}  // namespace sim

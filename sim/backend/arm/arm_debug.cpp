// The ARM back end under a debugger: breakpoints, watchpoints, single steps, registers and
// memory as a probe reaches them.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/arm/arm_hooks.h"

namespace sim {

namespace {

// A memory hook sees the address an access starts at: a word access that starts up to 3 bytes
// before a watched range still touches it.
constexpr uint32_t kWatchMargin = 3;
// uc_emu_start's end address: odd, so no Thumb PC reaches it (as the run loop uses).
constexpr uint64_t kNoEnd = 0xFFFFFFFF;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("Unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

// The instruction hook makes the engine keep its PC at every instruction (so a memory hook and a
// halt see the accessing instruction's) and lets a stop come between two instructions. It costs
// a call per instruction, so it is there only while a debugger is attached.
void ArmBackend::set_debugging(bool on) {
  if (on == debugging()) return;
  if (on) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&ArmHooks::debug_code), this, 1, 0),
          "add the debugger's instruction hook");
    debug_.code_hook = h;
  } else {
    clear_debug_points();
    uc_hook_del(uc_, *debug_.code_hook);
    debug_.code_hook.reset();
    // The engine only marks a hook deleted and still translates code for it until a run ends:
    // a run that ends where it begins executes nothing and lets it go.
    const uint32_t at = pc();
    uc_emu_start(uc_, at | 1u, at, 0, 0);
  }
  drop_translations();  // code translated before (or after) calls the hook (or still would)
}

void ArmBackend::set_fast_forward(bool on) {
  debug_.fast_forward = on;
  // A skipped pass would make its reads and writes of a watched byte unseen.
  skipper().set_enabled(on && debug_.watches.empty());
}

// The engine checks which hooks apply as it translates; the translated code is dropped whenever
// they change.
void ArmBackend::drop_translations() {
  uc_ctl_remove_cache(uc_, 0, kFlashSize);
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
  uc_ctl_remove_cache(uc_, kRamBase, kRamBase + kRamSize);
}

void ArmBackend::forget_debug_stop() {
  debug_.stop = DebugStop{};
  debug_.watched.reset();
  const uint32_t at = pc();
  if (debug_.breakpoints.contains(at)) debug_.skip = at;
  else debug_.skip.reset();
  // A held core breaks any wait-loop pass under way (the debugger may have changed registers,
  // memory or breakpoints): start observing afresh. Every stop is followed by this, so a skip
  // only ever follows passes that ran whole, under the breakpoints and watchpoints in force, and
  // met none: the passes it lets go by would have met none either.
  anchor_ = kNoAnchor;
}

void ArmBackend::debug_resume() { forget_debug_stop(); }

void ArmBackend::debug_step() {
  if (halted()) return;
  forget_debug_stop();
  debug_.skip.reset();  // a step runs the instruction at the PC, breakpoint or not
  // The core takes a pending exception that may preempt before the next instruction (waking
  // from WFI for it); the step is then the entry, and it ends at the handler's first instruction.
  // A core asleep with nothing to take steps on past its WFI.
  if (exception_pending() && !primask()) {
    core_.asleep = false;
    core_.prev = nullptr;
    take_exception(pc());
    flush_cycles();
  } else {
    step_instruction();
  }
  if (!halted() && debug_.stop.kind == DebugStop::Kind::kNone) debug_.stop = DebugStop{DebugStop::Kind::kStep, pc()};
}

// One instruction: the instruction hook lets the first start and stops the engine at the next
// (settling the instruction's own cycles). Time checks and exception entry wait until it is done.
void ArmBackend::step_instruction() {
  const uint32_t from = pc();
  core_.stop_requested = false;
  core_.resume = false;
  core_.prev = nullptr;
  core_.asleep = false;
  service_at_ = UINT64_MAX;
  debug_.step_left = 1;
  const uc_err err = uc_emu_start(uc_, from | 1u, kNoEnd, 0, 0);
  debug_.step_left = -1;
  after_debug_stop();
  if (core_.error) std::rethrow_exception(std::exchange(core_.error, nullptr));
  if (halted()) return;
  if (core_.resume) {  // an exception return, done outside the engine
    flush_cycles();
    return;
  }
  if (err != UC_ERR_OK) return stop_on_error(err);
  if (!core_.stop_requested) {
    // The engine returns by itself after WFI or WFE: the core sleeps until an exception comes.
    settle_prev();
    core_.asleep = !exception_pending();
  }
  flush_cycles();
}

bool ArmBackend::add_breakpoint(uint32_t addr) {
  addr &= ~1u;
  if (debug_.breakpoints.contains(addr)) return true;
  if (!debugging() || host_address(addr, 2) == nullptr || debug_.breakpoints.size() >= kMaxBreakpoints) return false;
  debug_.breakpoints.insert(addr);
  return true;
}

bool ArmBackend::remove_breakpoint(uint32_t addr) {
  addr &= ~1u;
  if (debug_.breakpoints.erase(addr) == 0) return false;
  if (debug_.skip == addr) debug_.skip.reset();
  return true;
}

bool ArmBackend::add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
  if (!debugging() || len == 0 || addr + (len - 1) < addr) return false;
  for (const Watch& w : debug_.watches)
    if (w.addr == addr && w.len == len && w.kind == kind) return true;
  if (debug_.watches.size() >= kMaxWatchpoints) return false;
  uc_hook h;
  const uint32_t from = addr >= kWatchMargin ? addr - kWatchMargin : 0;
  const int type = kind == WatchKind::kWrite  ? UC_HOOK_MEM_WRITE
                   : kind == WatchKind::kRead ? UC_HOOK_MEM_READ
                                              : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  check(uc_hook_add(uc_, &h, type, reinterpret_cast<void*>(&ArmHooks::watch), this, from, addr + (len - 1)),
        "add a watchpoint hook");
  debug_.watches.push_back(Watch{addr, len, kind, h});
  set_fast_forward(debug_.fast_forward);
  drop_translations();  // code translated before may access memory without looking for hooks
  return true;
}

bool ArmBackend::remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
  for (auto it = debug_.watches.begin(); it != debug_.watches.end(); ++it) {
    if (it->addr != addr || it->len != len || it->kind != kind) continue;
    uc_hook_del(uc_, it->hook);
    debug_.watches.erase(it);
    set_fast_forward(debug_.fast_forward);
    return true;
  }
  return false;
}

void ArmBackend::clear_debug_points() {
  debug_.breakpoints.clear();
  debug_.skip.reset();
  while (!debug_.watches.empty()) {
    const Watch& w = debug_.watches.front();
    remove_watchpoint(w.addr, w.len, w.kind);
  }
}

void ArmBackend::set_reg(int uc_reg, uint32_t value) {
  if (uc_reg == UC_ARM_REG_PC) value |= 1u;  // Unicorn reads bit 0 as the Thumb state
  check(uc_reg_write(uc_, uc_reg, &value), "write a register");
}

bool ArmBackend::debug_read(uint32_t addr, std::span<uint8_t> out) {
  return debug_access(addr, out.data(), static_cast<uint32_t>(out.size()), false);
}

bool ArmBackend::debug_write(uint32_t addr, std::span<const uint8_t> bytes) {
  return debug_access(addr, const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), true);
}

// Emulator memory is copied directly; elsewhere each access is the largest aligned one (word,
// halfword, byte) that fits, as a probe's memory access port would make it, and a debug access
// of the bus: the models report no guest error for it and the firmware is not blamed.
bool ArmBackend::debug_access(uint32_t addr, uint8_t* bytes, uint32_t n, bool write) {
  if (uint64_t{addr} + n > 0x100000000ull) return false;
  while (n > 0) {
    if (uint8_t* p = host_address(addr, 1)) {
      uint32_t run = 1;
      while (run < n && host_address(addr + run, 1) == p + run) ++run;
      if (write) {
        std::memcpy(p, bytes, run);
        // Translated code and decoded block costs may hold the old bytes.
        uc_ctl_remove_cache(uc_, addr, addr + run);
        if (addr < kFlashSize || addr - kFlashBase < kFlashSize) {
          const uint32_t other = addr < kFlashSize ? addr + kFlashBase : addr - kFlashBase;  // the boot alias
          uc_ctl_remove_cache(uc_, other, other + run);
          std::fill(flash_costs_.begin(), flash_costs_.end(), thumb::BlockCost{});
        }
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
        board_.bus().debug_write(addr, v, size, board_.guest_log());
      } else {
        const uint32_t v = board_.bus().debug_read(addr, size, board_.guest_log());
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
void ArmBackend::debug_insn(uint32_t addr) {
  if (core_.stop_requested || halted()) return;
  DebugStop stop;
  if (debug_.watched) {
    // The instruction before accessed a watched byte, and is done: the stop comes here.
    const Watch w = *std::exchange(debug_.watched, std::nullopt);
    stop = DebugStop{DebugStop::Kind::kWatchpoint, w.addr, w.kind};
  } else if (debug_.step_left >= 0) {
    if (debug_.step_left-- > 0) return;
    stop = DebugStop{DebugStop::Kind::kStep, addr};
  } else if (debug_.skip) {
    if (std::exchange(debug_.skip, std::nullopt) != addr && debug_.breakpoints.contains(addr))
      stop = DebugStop{DebugStop::Kind::kBreakpoint, addr};
  } else if (debug_.breakpoints.contains(addr)) {
    stop = DebugStop{DebugStop::Kind::kBreakpoint, addr};
  }
  if (stop.kind == DebugStop::Kind::kNone) return;
  settle_part(addr);  // the block's instructions before this one have run, this one has not
  debug_.stop = stop;
  request_stop();
}

// Before the access: the instruction completes it (once), and the stop comes before the next
// instruction. Until then neither time checks nor an exception entry come between the two.
void ArmBackend::watch_hit(uint32_t addr, unsigned size, bool write) {
  if (halted() || debug_.stop.kind != DebugStop::Kind::kNone || debug_.watched) return;
  for (const Watch& w : debug_.watches) {
    if (!(addr < w.addr + w.len && w.addr < addr + size)) continue;
    if ((w.kind == WatchKind::kWrite && !write) || (w.kind == WatchKind::kRead && write)) continue;
    debug_.watched = w;
    service_at_ = UINT64_MAX;
    return;
  }
}

// The cycles of the running block's instructions before `upto`: the engine stops inside it. A
// block whose first instruction is `upto` has not run at all.
void ArmBackend::settle_part(uint32_t upto) {
  if (core_.prev != nullptr && upto > core_.prev_addr && upto - core_.prev_addr <= core_.prev->size) {
    const uint32_t n = upto - core_.prev_addr;
    if (const uint8_t* code = host_address(core_.prev_addr, n)) {
      std::vector<uint16_t> hw(n / 2);
      std::memcpy(hw.data(), code, hw.size() * 2);
      const thumb::BlockCost c = thumb::block_cost(hw.data(), n);
      run_cycles_ += c.cycles - std::min<uint64_t>(core_.block_credit, c.cycles);
      instructions_ += c.instructions;
    }
  }
  core_.prev = nullptr;
  core_.block_credit = 0;
  flush_cycles();
}

// After the engine has stopped. A halt leaves the PC on the faulting instruction (the engine may
// hold another: the start of its block, or the instruction after a peripheral access).
void ArmBackend::after_debug_stop() {
  if (halted() && halt().pc != 0) set_reg(UC_ARM_REG_PC, halt().pc);
}

}  // namespace sim

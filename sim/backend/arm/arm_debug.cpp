// The ARM back end under a debugger: breakpoints, write watchpoints, single steps, registers and
// memory as a probe reaches them.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <stdexcept>

#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/arm/arm_hooks.h"

namespace sim {

namespace {

// A write hook sees the address an access starts at: a word store that starts up to 3 bytes
// before a watched range still touches it.
constexpr uint32_t kWatchMargin = 3;
// uc_emu_start's end address: odd, so no Thumb PC reaches it (as the run loop uses).
constexpr uint64_t kNoEnd = 0xFFFFFFFF;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("Unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

void ArmBackend::forget_debug_stop() {
  debug_.stop = DebugStop{};
  debug_.pc_after.reset();
  const uint32_t at = pc();
  if (debug_.breakpoints.contains(at)) debug_.skip = at;
  else debug_.skip.reset();
  // A held core breaks any wait-loop pass under way (the debugger may have changed registers,
  // memory or breakpoints): start observing afresh. Every stop is followed by this, so a skip
  // only ever follows passes that ran whole, under the breakpoints and watchpoints in force, and
  // met none: the passes it lets go by would have met none either.
  anchor_ = kNoAnchor;
}

void ArmBackend::debug_resume() {
  forget_debug_stop();
  // The engine counts a step's instruction with a code hook of its own and drops it only in a
  // run without a count; while it is there, a PC the block hook writes (exception entry) is
  // taken differently and the core goes astray. A run that ends where it begins executes
  // nothing and drops it (and the translated code with it, which takes a moment: once a resume).
  if (debug_.counted) {
    const uint32_t at = pc();
    uc_emu_start(uc_, at | 1u, at, 0, 0);
    debug_.counted = false;
  }
}

void ArmBackend::debug_step() {
  if (halted()) return;
  forget_debug_stop();
  step_instruction();
  if (!halted() && debug_.stop.kind == DebugStop::Kind::kNone) debug_.stop = DebugStop{DebugStop::Kind::kStep, pc()};
}

// One instruction through the engine's instruction count; the block hook counts the whole block
// the instruction starts, so its cost is replaced by the instruction's own.
void ArmBackend::step_instruction() {
  const uint32_t from = pc();
  core_.stop_requested = false;
  core_.resume = false;
  core_.prev = nullptr;
  service_at_ = UINT64_MAX;  // no exception entry and no time check inside the step
  debug_.stepping = true;
  debug_.counted = true;
  const uc_err err = uc_emu_start(uc_, from | 1u, kNoEnd, 0, 1);
  debug_.stepping = false;
  after_debug_stop();
  if (core_.error) std::rethrow_exception(std::exchange(core_.error, nullptr));
  if (halted() || debug_.stop.kind != DebugStop::Kind::kNone) return;
  if (err != UC_ERR_OK) return stop_on_error(err);
  if (core_.prev != nullptr) {
    const uint8_t* code = host_address(from, 2);
    const unsigned len = code != nullptr ? thumb::length(static_cast<uint16_t>(code[0] | code[1] << 8)) : 2;
    uint16_t hw[2] = {};
    if (code != nullptr && host_address(from, len) != nullptr) std::memcpy(hw, code, len);
    const thumb::BlockCost c = thumb::block_cost(hw, len);
    run_cycles_ += c.cycles - std::min<uint64_t>(core_.block_credit, c.cycles);
    if (pc() != from + len) run_cycles_ += c.taken_extra;
    instructions_ += c.instructions;
    core_.prev = nullptr;
    core_.block_credit = 0;
  }
  flush_cycles();
}

// The engine stopped before a block with a breakpoint inside: it runs again up to the
// breakpoint's address (the engine's end address, checked at every instruction), in time as
// any run. Something else may end that run first (the slice's end, a watchpoint, a halt); the
// block is then entered again later and looked at again.
void ArmBackend::run_to_breakpoint(uint32_t target) {
  core_.stop_requested = false;
  core_.resume = false;
  core_.prev = nullptr;
  service_at_ = run_cycles_;
  debug_.stepping = true;
  // The engine checks its end address as it translates: the block is translated again for this
  // run, and once more after it, so no later run ends at the breakpoint's address.
  drop_translation(debug_.run_block, debug_.run_block_size);
  uc_emu_start(uc_, pc() | 1u, target, 0, 0);
  drop_translation(debug_.run_block, debug_.run_block_size);
  debug_.stepping = false;
  if (debug_.pc_after) {
    set_reg(UC_ARM_REG_PC, *debug_.pc_after);
    debug_.pc_after.reset();
  }
  if (!core_.error && !halted() && debug_.stop.kind == DebugStop::Kind::kNone && pc() == target) {
    settle_part(target);
    debug_.stop = DebugStop{DebugStop::Kind::kBreakpoint, target};
  }
  core_.stop_requested = true;  // the run loop sees the engine stopped for a reason of its own
}

bool ArmBackend::add_breakpoint(uint32_t addr) {
  addr &= ~1u;
  if (debug_.breakpoints.contains(addr)) return true;
  if (host_address(addr, 2) == nullptr || debug_.breakpoints.size() >= kMaxBreakpoints) return false;
  if (!debug_.block_hook) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&ArmHooks::debug_block), this, 1, 0),
          "add the breakpoints' block hook");
    debug_.block_hook = h;
    // Blocks translated before would not call it.
    uc_ctl_remove_cache(uc_, 0, kFlashSize);
    uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
    uc_ctl_remove_cache(uc_, kRamBase, kRamBase + kRamSize);
  }
  debug_.breakpoints.insert(addr);
  return true;
}

bool ArmBackend::remove_breakpoint(uint32_t addr) {
  addr &= ~1u;
  if (debug_.breakpoints.erase(addr) == 0) return false;
  if (debug_.skip == addr) debug_.skip.reset();
  if (debug_.breakpoints.empty() && debug_.block_hook) {
    uc_hook_del(uc_, *debug_.block_hook);
    debug_.block_hook.reset();
  }
  return true;
}

bool ArmBackend::add_watchpoint(uint32_t addr, uint32_t len) {
  if (len == 0 || addr + (len - 1) < addr) return false;
  for (const Watch& w : debug_.watches)
    if (w.addr == addr && w.len == len) return true;
  if (debug_.watches.size() >= kMaxWatchpoints) return false;
  uc_hook h;
  const uint32_t from = addr >= kWatchMargin ? addr - kWatchMargin : 0;
  check(
      uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&ArmHooks::watch), this, from, addr + (len - 1)),
      "add a watchpoint hook");
  debug_.watches.push_back(Watch{addr, len, h});
  return true;
}

bool ArmBackend::remove_watchpoint(uint32_t addr, uint32_t len) {
  for (auto it = debug_.watches.begin(); it != debug_.watches.end(); ++it) {
    if (it->addr != addr || it->len != len) continue;
    uc_hook_del(uc_, it->hook);
    debug_.watches.erase(it);
    return true;
  }
  return false;
}

void ArmBackend::clear_debug_points() {
  while (!debug_.breakpoints.empty()) remove_breakpoint(*debug_.breakpoints.begin());
  while (!debug_.watches.empty()) remove_watchpoint(debug_.watches.front().addr, debug_.watches.front().len);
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
// halfword, byte) that fits, as a probe's memory access port would make it.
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
        board_.bus().write(addr, v, size);
      } else {
        const uint32_t v = board_.bus().read(addr, size);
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

// Runs after the back end's own block hook. A breakpoint at the block's start stops the engine
// before the block; one further in stops it there too, and the core then runs up to it
// (run_to_breakpoint).
void ArmBackend::debug_block(uint32_t addr, uint32_t size) {
  // core_.prev is cleared when the back end's hook entered an exception instead (the block does not
  // run now) or stopped the engine.
  if (core_.prev == nullptr || debug_.stepping || core_.stop_requested || halted() ||
      debug_.stop.kind != DebugStop::Kind::kNone)
    return;
  const bool resuming = debug_.skip == addr;
  if (resuming) debug_.skip.reset();
  auto it = debug_.breakpoints.lower_bound(addr);
  if (it != debug_.breakpoints.end() && *it == addr && resuming) ++it;
  if (it == debug_.breakpoints.end() || *it - addr >= size) return;
  if (*it == addr) debug_.stop = DebugStop{DebugStop::Kind::kBreakpoint, addr};
  else debug_.run_to = *it;
  debug_.run_block = addr;
  debug_.run_block_size = size;
  request_stop();
}

// The hook runs before the write; the engine stops once the instruction is done, but leaves the
// PC at the start of its block, so the PC after the writing instruction is set when it has stopped.
void ArmBackend::watch_hit(uint32_t addr, unsigned size) {
  const Watch* hit = nullptr;
  for (const Watch& w : debug_.watches)
    if (addr < w.addr + w.len && w.addr < addr + size) hit = &w;
  if (hit == nullptr || halted() || debug_.stop.kind != DebugStop::Kind::kNone) return;
  const uint32_t at = faulting_pc(addr);
  const uint8_t* code = host_address(at, 2);
  const uint32_t next = at + (code != nullptr ? thumb::length(static_cast<uint16_t>(code[0] | code[1] << 8)) : 2);
  settle_part(next);
  debug_.stop = DebugStop{DebugStop::Kind::kWatchpoint, hit->addr};
  debug_.pc_after = next;
  request_stop();
}

// The cycles of the running block's instructions before `upto`: the engine stops inside it.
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

void ArmBackend::drop_translation(uint32_t addr, uint32_t size) {
  uc_ctl_remove_cache(uc_, addr, addr + std::max<uint32_t>(size, 2));
}

void ArmBackend::after_debug_stop() {
  if (debug_.pc_after) {
    set_reg(UC_ARM_REG_PC, *debug_.pc_after);
    debug_.pc_after.reset();
  }
  if (debug_.run_to && !core_.error) run_to_breakpoint(*std::exchange(debug_.run_to, std::nullopt));
}

}  // namespace sim

// How a run of the image ends: halts with their reason, PC and function, and loop detection.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "sim/backend/arm/arm_backend.h"

namespace sim {

void ArmBackend::stop_with(Halt::Reason reason, uint32_t pc, const std::string& what) {
  if (halted()) return;  // the first cause is the one to report
  settle();              // the cycles run up to the halt count in its time
  flush_cycles();
  char place[32];
  std::snprintf(place, sizeof place, "PC 0x%08X", pc);
  record_halt(reason, pc, image_.function_name(pc), what, place);
  request_stop();
}

void ArmBackend::stop_at_access(Halt::Reason reason, uint32_t addr, const std::string& what) {
  stop_with(reason, faulting_pc(addr), what);
}

void ArmBackend::halt_as_requested(uint32_t pc) {
  const Halt request = take_halt_request();
  stop_with(request.reason, pc, request.text);
}

// The engine reports a data fault with the PC of the block's start; the registers, though, are
// those the faulting instruction used, so the block is searched for the access that matches.
// With a debugger attached, the engine keeps the PC at each instruction.
uint32_t ArmBackend::faulting_pc(uint32_t addr) const {
  if (debugger_.debugging()) return pc();
  const uint32_t block = core_.prev_addr;
  const uint32_t size = core_.prev != nullptr ? core_.prev->size : 0;
  const uint8_t* code = engine_.host_address(block, size);
  if (code == nullptr || size == 0) return block;
  uint32_t regs[16];
  engine_.read_regs(regs);
  std::vector<uint16_t> hw(size / 2);
  std::memcpy(hw.data(), code, hw.size() * 2);
  const auto off = thumb::access_at(hw.data(), size, block, regs, addr);
  return off ? block + *off : block;
}

void ArmBackend::stop_on_error(int err) {
  const uint32_t at = pc();
  switch (err) {
    case UC_ERR_INSN_INVALID: {
      const uint8_t* p = engine_.host_address(at, 2);
      char text[96];
      std::snprintf(text, sizeof text, "undefined instruction 0x%04X", p ? p[0] | p[1] << 8 : 0);
      return stop_with(Halt::Reason::kHardFault, at, text);
    }
    default:
      return stop_with(Halt::Reason::kHardFault, at,
                       std::string("the emulator stopped: ") + uc_strerror(static_cast<uc_err>(err)));
  }
}

Halt::Reason ArmBackend::reason_for_loop(uint32_t addr) const {
  const std::string f = image_.function_name(addr);
  if (f == "HardFault_Handler" || f == "NMI_Handler") return Halt::Reason::kHardFault;
  if (f == "Default_Handler") return Halt::Reason::kDefaultHandler;
  return Halt::Reason::kMaskedLoop;
}

// The block branched to itself without a store or a peripheral access. If nothing can interrupt
// it (PRIMASK set), or it runs in a handler, and it starts twice with the same registers, every
// later pass is the same: it never ends. (A handler's loop that waits for RAM written by a
// handler of higher priority would be taken for an endless one; nothing here does that.)
void ArmBackend::check_loop(uint32_t addr) {
  if (exceptions_.active() == 0 && !primask()) {
    core_.loop_armed = false;
    return;
  }
  uint32_t regs[16];
  engine_.read_regs(regs);
  regs[15] = reg(UC_ARM_REG_XPSR);  // the flags decide the branch; the PC is addr anyway
  if (core_.loop_armed && std::memcmp(regs, core_.loop_regs, sizeof regs) == 0) {
    const Halt::Reason reason = reason_for_loop(addr);
    const char* what = reason == Halt::Reason::kMaskedLoop ? "the loop can never end" : "the handler loops for ever";
    return stop_with(reason, addr, what);
  }
  std::memcpy(core_.loop_regs, regs, sizeof regs);
  core_.loop_armed = true;
}

// Interrupts masked for kMaskedLimit of virtual time without a single peripheral access or an
// exception taken in between (code that masks only around a WFI unmasks to take each wake-up):
// no interrupt and no device can change anything the code could be waiting for.
void ArmBackend::check_masked(uint32_t addr) {
  // Looked at once a millisecond: a PRIMASK read is not free, and the limit is ten of them.
  const Duration now = board_.clock().now();
  if (now < core_.next_masked_check) return;
  core_.next_masked_check = now + milliseconds(1);
  if (masked_too_long(now, primask(), core_.mmio_accesses + exceptions_.taken()))
    stop_with(reason_for_loop(addr), addr, "interrupts masked for 10 ms of virtual time without a peripheral access");
}

}  // namespace sim

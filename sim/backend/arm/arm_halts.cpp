// How a run of the image ends: halts with their reason, PC and function, and loop detection.
#include "sim/backend/arm/arm_halts.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/arm/thumb_timing.h"

namespace sim {

std::string ArmHalts::place(uint32_t pc) {
  char text[32];
  std::snprintf(text, sizeof text, "PC 0x%08X", pc);
  return text;
}

uint32_t ArmHalts::faulting_pc(uint32_t block, uint32_t size, uint32_t addr) const {
  const uint8_t* code = engine_.host_address(block, size);
  if (code == nullptr || size == 0) return block;
  uint32_t regs[16];
  engine_.read_regs(regs);
  std::vector<uint16_t> hw(size / 2);
  std::memcpy(hw.data(), code, hw.size() * 2);
  const auto off = thumb::access_at(hw.data(), size, block, regs, addr);
  return off ? block + *off : block;
}

std::string ArmHalts::engine_error(int err, uint32_t at) const {
  if (err == UC_ERR_INSN_INVALID) {
    const uint8_t* p = engine_.host_address(at, 2);
    char text[96];
    std::snprintf(text, sizeof text, "undefined instruction 0x%04X", p ? p[0] | p[1] << 8 : 0);
    return text;
  }
  return std::string("the emulator stopped: ") + uc_strerror(static_cast<uc_err>(err));
}

Halt::Reason ArmHalts::reason_for_loop(uint32_t addr) const {
  const std::string f = image_.function_name(addr);
  if (f == "HardFault_Handler" || f == "NMI_Handler") return Halt::Reason::kHardFault;
  if (f == "Default_Handler") return Halt::Reason::kDefaultHandler;
  return Halt::Reason::kMaskedLoop;
}

// (A handler's loop that waits for RAM written by a handler of higher priority would be taken for
// an endless one; nothing here does that.)
bool ArmHalts::repeats() {
  uint32_t regs[16];
  engine_.read_regs(regs);
  regs[15] = engine_.reg(UC_ARM_REG_XPSR);  // the flags decide the branch; the PC is the block's anyway
  if (armed_ && std::memcmp(regs, loop_regs_, sizeof regs) == 0) return true;
  std::memcpy(loop_regs_, regs, sizeof regs);
  armed_ = true;
  return false;
}

bool ArmHalts::masked_look_due(Duration now) {
  if (now < next_masked_look_) return false;
  next_masked_look_ = now + milliseconds(1);
  return true;
}

void ArmHalts::reset() {
  armed_ = false;
  next_masked_look_ = Duration{0};
}

// ---- the back end's halts ----

void ArmBackend::stop_with(Halt::Reason reason, uint32_t pc, const std::string& what) {
  if (halted()) return;  // the first cause is the one to report
  settle();              // the cycles run up to the halt count in its time
  flush_cycles();
  record_halt(reason, pc, image_.function_name(pc), what, ArmHalts::place(pc));
  request_stop();
}

void ArmBackend::stop_at_access(Halt::Reason reason, uint32_t addr, const std::string& what) {
  stop_with(reason, faulting_pc(addr), what);
}

// With a debugger attached, the engine keeps the PC at each instruction.
uint32_t ArmBackend::faulting_pc(uint32_t addr) const {
  if (debugger_.debugging()) return pc();
  return halts_.faulting_pc(core_.prev_addr, core_.prev != nullptr ? core_.prev->size : 0, addr);
}

void ArmBackend::stop_on_error(int err) {
  const uint32_t at = pc();
  stop_with(Halt::Reason::kHardFault, at, halts_.engine_error(err, at));
}

void ArmBackend::halt_as_requested(uint32_t pc) {
  const Halt request = take_halt_request();
  stop_with(request.reason, pc, request.text);
}

// The block branched to itself without a store or a peripheral access. If nothing can interrupt
// it (PRIMASK set), or it runs in a handler, and it starts twice with the same registers, every
// later pass is the same: it never ends.
void ArmBackend::check_loop(uint32_t addr) {
  if (exceptions_.active() == 0 && !primask()) return halts_.disarm();
  if (!halts_.repeats()) return;
  const Halt::Reason reason = halts_.reason_for_loop(addr);
  stop_with(reason, addr,
            reason == Halt::Reason::kMaskedLoop ? "the loop can never end" : "the handler loops for ever");
}

// Interrupts masked for kMaskedLimit of virtual time without a single peripheral access or an
// exception taken in between (code that masks only around a WFI unmasks to take each wake-up):
// no interrupt and no device can change anything the code could be waiting for.
void ArmBackend::check_masked(uint32_t addr) {
  const Duration now = board_.clock().now();
  if (!halts_.masked_look_due(now)) return;
  if (masked_too_long(now, primask(), core_.mmio_accesses + exceptions_.taken()))
    stop_with(halts_.reason_for_loop(addr), addr,
              "interrupts masked for 10 ms of virtual time without a peripheral access");
}

}  // namespace sim

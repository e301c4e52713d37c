// Exception entry and return as the Cortex-M0+ performs them, and sleep in WFI.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "sim/backend/arm/arm_backend.h"

namespace sim {

namespace {

constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;  // handler mode, main stack
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9;   // thread mode, main stack
constexpr uint32_t kStackAlign = 1u << 9;           // xPSR bit 9: the frame was realigned to 8 bytes
// Unicorn's exception numbers (QEMU's EXCP_*), as UC_HOOK_INTR reports them.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpBkpt = 7, kExcpExceptionExit = 8;

}  // namespace

// An exception that may preempt what runs now, PRIMASK aside (it holds back what this finds).
bool ArmBackend::exception_pending() const { return board_.exceptions().next(false) != 0; }

bool ArmBackend::read_primask() const {
  core_.primask = (reg(UC_ARM_REG_PRIMASK) & 1) != 0;
  core_.primask_known = true;
  return core_.primask;
}

void ArmBackend::take_exception(uint32_t return_addr) {
  const unsigned number = board_.exceptions().next(primask());
  if (number != 0) enter_exception(number, return_addr);
}

// Stacks the frame on the main stack and enters the handler: from thread mode with EXC_RETURN
// 0xFFFFFFF9, on top of a preempted handler with 0xFFFFFFF1.
void ArmBackend::enter_exception(unsigned number, uint32_t return_addr) {
  Exceptions& exceptions = board_.exceptions();
  if ((reg(UC_ARM_REG_CONTROL) & 2) != 0)
    return stop_with(Halt::Reason::kHardFault, return_addr,
                     "exception taken on the process stack (CONTROL.SPSEL=1), which this back end does not model");
  const uint32_t sp = reg(UC_ARM_REG_SP);
  const bool realign = (sp & 4) != 0;
  const uint32_t frame = (sp - 32) & ~4u;
  uint8_t* mem = host_address(frame, 32);
  if (mem == nullptr || frame < kRamBase) {
    char text[128];
    std::snprintf(text, sizeof text, "stack overflow: the exception frame at 0x%08X (SP 0x%08X) lies outside RAM",
                  frame, sp);
    return stop_with(Halt::Reason::kHardFault, return_addr, text);
  }
  const uint32_t vtor = board_.scb().vtor();
  const uint8_t* slot = host_address(vtor + 4 * number, 4);
  uint32_t vector = 0;
  if (slot != nullptr) std::memcpy(&vector, slot, 4);
  if ((vector & 1) == 0) {
    char text[128];
    std::snprintf(text, sizeof text, "vector %u is 0x%08X, not a Thumb address: the core would fault on entry", number,
                  vector);
    return stop_with(Halt::Reason::kHardFault, return_addr, text);
  }
  const bool nested = exceptions.depth() > 0;
  if (!exceptions.enter(number))
    return stop_with(Halt::Reason::kHardFault, return_addr,
                     "exceptions nested deeper than the core's priority levels allow");
  // The frame's registers in one call to the engine, and the new state in another.
  static int kFrame[7] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                          UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
  uint32_t words[8] = {};
  void* frame_ptrs[7] = {&words[0], &words[1], &words[2], &words[3], &words[4], &words[5], &words[7]};
  uc_reg_read_batch(uc_, kFrame, frame_ptrs, 7);
  words[6] = return_addr & ~1u;
  words[7] = (words[7] & ~kStackAlign) | (realign ? kStackAlign : 0);
  std::memcpy(mem, words, sizeof words);
  // Unicorn takes bit 0 of a PC write as the Thumb state, as BX does: keep it set.
  uint32_t sp_new = frame, lr = nested ? kExcReturnHandler : kExcReturnThread, new_xpsr = 0x01000000 | number,
           pc = vector;
  static int kEntry[4] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_PC};
  void* const entry_ptrs[4] = {&sp_new, &lr, &new_xpsr, &pc};
  uc_reg_write_batch(uc_, kEntry, entry_ptrs, 4);
  core_.active = number;
  ++exceptions_taken_;
  run_cycles_ += m0plus::kExceptionEntry;
}

// Unstacks the frame. The EXC_RETURN value must match where the return goes: to the preempted
// handler (0xFFFFFFF1) or to thread mode (0xFFFFFFF9); the core faults on any other.
void ArmBackend::return_from_exception(uint32_t exc_return) {
  Exceptions& exceptions = board_.exceptions();
  const uint32_t at = core_.prev_addr;
  char text[160];
  if (core_.active == 0) {
    std::snprintf(text, sizeof text, "branch to EXC_RETURN value 0x%08X outside an exception handler", exc_return);
    return stop_with(Halt::Reason::kHardFault, at, text);
  }
  const bool to_handler = exceptions.depth() > 1;
  const uint32_t expected = to_handler ? kExcReturnHandler : kExcReturnThread;
  if (exc_return != expected) {
    std::snprintf(text, sizeof text,
                  "EXC_RETURN 0x%08X from exception %u: the return to %s on the main stack is 0x%08X (the process "
                  "stack is not modelled)",
                  exc_return, core_.active, to_handler ? "the preempted handler" : "thread mode", expected);
    return stop_with(Halt::Reason::kHardFault, at, text);
  }
  const uint32_t sp = reg(UC_ARM_REG_SP);
  const uint8_t* mem = host_address(sp, 32);
  if (mem == nullptr || sp < kRamBase) {
    std::snprintf(text, sizeof text, "exception return with SP 0x%08X outside RAM", sp);
    return stop_with(Halt::Reason::kHardFault, at, text);
  }
  uint32_t w[8];
  std::memcpy(w, mem, sizeof w);
  uint32_t new_sp = sp + 32 + ((w[7] & kStackAlign) ? 4 : 0), pc = w[6] | 1u, xpsr = w[7] & ~kStackAlign;
  // All in one call to the engine; the PC last, as Unicorn applies them in order.
  static int kRegs[9] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3, UC_ARM_REG_R12,
                         UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_PC};
  void* const ptrs[9] = {&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &new_sp, &xpsr, &pc};
  uc_reg_write_batch(uc_, kRegs, ptrs, 9);
  core_.active = exceptions.leave();
  run_cycles_ += m0plus::kExceptionReturn;
  service_at_ = run_cycles_;  // one pending meanwhile is taken now, before the code returned to (tail-chained)
}

// SVC takes SVCall at once; at an execution priority that SVCall cannot preempt (PRIMASK set,
// or a handler of its level or above running) the core escalates it to HardFault.
void ArmBackend::supervisor_call(uint32_t at) {
  Exceptions& exceptions = board_.exceptions();
  if (exceptions.priority_of(Exceptions::kSvcall) >= exceptions.execution_priority(primask()))
    return stop_with(Halt::Reason::kHardFault, at,
                     "SVC at an execution priority SVCall cannot preempt: the core escalates it to HardFault");
  enter_exception(Exceptions::kSvcall, at);
}

void ArmBackend::interrupt(uint32_t intno) {
  settle_prev();  // the block that raised it has run
  const uint32_t at = pc();
  char text[96];
  switch (intno) {
    case kExcpExceptionExit: return return_from_exception(at | 1u);
    case kExcpSwi: return supervisor_call(at);  // PC is past the SVC
    case kExcpBkpt:
      return stop_with(Halt::Reason::kHardFault, at, "BKPT with no debugger attached: the core takes a HardFault");
    case kExcpUdef: return stop_with(Halt::Reason::kHardFault, at, "undefined instruction");
    default:
      std::snprintf(text, sizeof text, "processor exception %u (Unicorn's number)", intno);
      return stop_with(Halt::Reason::kHardFault, at, text);
  }
}

void ArmBackend::idle() {
  flush_cycles();
  Clock& clock = board_.clock();
  // WFI wakes on an exception that could preempt were PRIMASK clear; it is then taken or not.
  // A requested halt wakes it too, to be made before the next instruction.
  while (!exception_pending() && !halt_requested() && clock.now() < stop_at_) {
    if (cond_ != nullptr && clock.now() >= next_cond_check_) {
      next_cond_check_ = clock.now() + kCondPeriod;
      if ((*cond_)()) {
        cond_met_ = true;
        return;
      }
    }
    uint64_t n = skipper().cycles_to_change(stop_at_);
    if (cond_ != nullptr) n = std::min(n, cycles_until(next_cond_check_));
    clock.advance_cycles(std::max<uint64_t>(n, 1));
  }
}

}  // namespace sim

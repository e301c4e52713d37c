// Exception entry and return as the Cortex-M0+ performs them.
#include "sim/backend/arm/arm_exceptions.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "sim/core/cortex_m0plus.h"

namespace sim {

namespace {

constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;  // handler mode, main stack
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9;   // thread mode, main stack
constexpr uint32_t kStackAlign = 1u << 9;           // xPSR bit 9: the frame was realigned to 8 bytes
// Unicorn's exception numbers (QEMU's EXCP_*), as UC_HOOK_INTR reports them.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpBkpt = 7, kExcpExceptionExit = 8;

}  // namespace

void ArmExceptions::take(uint32_t return_addr) {
  const unsigned number = nvic_.next(core_.primask());
  if (number != 0) enter(number, return_addr);
}

// Stacks the frame on the main stack and enters the handler: from thread mode with EXC_RETURN
// 0xFFFFFFF9, on top of a preempted handler with 0xFFFFFFF1.
void ArmExceptions::enter(unsigned number, uint32_t return_addr) {
  if ((engine_.reg(UC_ARM_REG_CONTROL) & 2) != 0)
    return core_.fault(return_addr,
                       "exception taken on the process stack (CONTROL.SPSEL=1), which this back end does not model");
  const uint32_t sp = engine_.reg(UC_ARM_REG_SP);
  const bool realign = (sp & 4) != 0;
  const uint32_t frame = (sp - 32) & ~4u;
  uint8_t* mem = engine_.host_address(frame, 32);
  if (mem == nullptr || frame < ArmEngine::kRamBase) {
    char text[128];
    std::snprintf(text, sizeof text, "stack overflow: the exception frame at 0x%08X (SP 0x%08X) lies outside RAM",
                  frame, sp);
    return core_.fault(return_addr, text);
  }
  const uint32_t vtor = scb_.vtor();
  const uint8_t* slot = engine_.host_address(vtor + 4 * number, 4);
  uint32_t vector = 0;
  if (slot != nullptr) std::memcpy(&vector, slot, 4);
  if ((vector & 1) == 0) {
    char text[128];
    std::snprintf(text, sizeof text, "vector %u is 0x%08X, not a Thumb address: the core would fault on entry", number,
                  vector);
    return core_.fault(return_addr, text);
  }
  const bool nested = nvic_.depth() > 0;
  if (!nvic_.enter(number))
    return core_.fault(return_addr, "exceptions nested deeper than the core's priority levels allow");
  // The frame's registers in one call to the engine, and the new state in another.
  static int kFrame[7] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                          UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
  uint32_t words[8] = {};
  void* frame_ptrs[7] = {&words[0], &words[1], &words[2], &words[3], &words[4], &words[5], &words[7]};
  uc_reg_read_batch(engine_.uc(), kFrame, frame_ptrs, 7);
  words[6] = return_addr & ~1u;
  words[7] = (words[7] & ~kStackAlign) | (realign ? kStackAlign : 0);
  std::memcpy(mem, words, sizeof words);
  // Unicorn takes bit 0 of a PC write as the Thumb state, as BX does: keep it set.
  uint32_t sp_new = frame, lr = nested ? kExcReturnHandler : kExcReturnThread, new_xpsr = 0x01000000 | number,
           pc = vector;
  static int kEntry[4] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_PC};
  void* const entry_ptrs[4] = {&sp_new, &lr, &new_xpsr, &pc};
  uc_reg_write_batch(engine_.uc(), kEntry, entry_ptrs, 4);
  active_ = number;
  ++taken_;
  core_.charge(m0plus::kExceptionEntry, false);
}

// Unstacks the frame. The EXC_RETURN value must match where the return goes: to the preempted
// handler (0xFFFFFFF1) or to thread mode (0xFFFFFFF9); the core faults on any other.
void ArmExceptions::return_from(uint32_t exc_return) {
  const uint32_t at = core_.block_addr();
  char text[160];
  if (active_ == 0) {
    std::snprintf(text, sizeof text, "branch to EXC_RETURN value 0x%08X outside an exception handler", exc_return);
    return core_.fault(at, text);
  }
  const bool to_handler = nvic_.depth() > 1;
  const uint32_t expected = to_handler ? kExcReturnHandler : kExcReturnThread;
  if (exc_return != expected) {
    std::snprintf(text, sizeof text,
                  "EXC_RETURN 0x%08X from exception %u: the return to %s on the main stack is 0x%08X (the process "
                  "stack is not modelled)",
                  exc_return, active_, to_handler ? "the preempted handler" : "thread mode", expected);
    return core_.fault(at, text);
  }
  const uint32_t sp = engine_.reg(UC_ARM_REG_SP);
  const uint8_t* mem = engine_.host_address(sp, 32);
  if (mem == nullptr || sp < ArmEngine::kRamBase) {
    std::snprintf(text, sizeof text, "exception return with SP 0x%08X outside RAM", sp);
    return core_.fault(at, text);
  }
  uint32_t w[8];
  std::memcpy(w, mem, sizeof w);
  uint32_t new_sp = sp + 32 + ((w[7] & kStackAlign) ? 4 : 0), pc = w[6] | 1u, xpsr = w[7] & ~kStackAlign;
  // All in one call to the engine; the PC last, as Unicorn applies them in order.
  static int kRegs[9] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3, UC_ARM_REG_R12,
                         UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_XPSR, UC_ARM_REG_PC};
  void* const ptrs[9] = {&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &new_sp, &xpsr, &pc};
  uc_reg_write_batch(engine_.uc(), kRegs, ptrs, 9);
  active_ = nvic_.leave();
  core_.charge(m0plus::kExceptionReturn, true);
}

// SVC takes SVCall at once; at an execution priority that SVCall cannot preempt (PRIMASK set,
// or a handler of its level or above running) the core escalates it to HardFault.
void ArmExceptions::supervisor_call(uint32_t at) {
  if (nvic_.priority_of(Exceptions::kSvcall) >= nvic_.execution_priority(core_.primask()))
    return core_.fault(at, "SVC at an execution priority SVCall cannot preempt: the core escalates it to HardFault");
  enter(Exceptions::kSvcall, at);
}

void ArmExceptions::from_engine(uint32_t intno) {
  core_.settle();  // the block that raised it has run
  const uint32_t at = engine_.pc();
  char text[96];
  switch (intno) {
    case kExcpExceptionExit: return return_from(at | 1u);
    case kExcpSwi: return supervisor_call(at);  // PC is past the SVC
    case kExcpBkpt: return core_.fault(at, "BKPT with no debugger attached: the core takes a HardFault");
    case kExcpUdef: return core_.fault(at, "undefined instruction");
    default:
      std::snprintf(text, sizeof text, "processor exception %u (Unicorn's number)", intno);
      return core_.fault(at, text);
  }
}

}  // namespace sim

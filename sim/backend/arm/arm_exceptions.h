// Exception entry and return of the ARM back end, as the Cortex-M0+ performs them (internal to
// sim/backend/arm).
#pragma once

#include <cstdint>
#include <string>

#include "sim/backend/arm/arm_engine.h"
#include "sim/board/exceptions.h"
#include "sim/periph/scb.h"

namespace sim {

// Frames on the main stack, EXC_RETURN, tail-chaining and preemption by a higher priority (with
// the NVIC's arbitration in Exceptions), SVC, and the processor exceptions the engine raises.
// Faults the core would take (a stacking error, a wrong EXC_RETURN, BKPT, an undefined
// instruction) are reported as hard faults at the faulting instruction.
class ArmExceptions {
 public:
  // What exception handling needs of the core.
  class Core {
   public:
    virtual bool primask() const = 0;
    // The block that raised a processor exception has run: its cycles count.
    virtual void settle() = 0;
    // The core takes a HardFault at `pc`: the run halts.
    virtual void fault(uint32_t pc, const std::string& what) = 0;
    // Cycles the entry or the return took; after a return an exception pending meanwhile is taken
    // before the code returned to runs (tail-chained).
    virtual void charge(uint32_t cycles, bool returned) = 0;
    // The address of the block entered last, where a wrong EXC_RETURN faults.
    virtual uint32_t block_addr() const = 0;

   protected:
    ~Core() = default;
  };

  ArmExceptions(Core& core, ArmEngine& engine, Exceptions& nvic, const Scb& scb)
      : core_(core), engine_(engine), nvic_(nvic), scb_(scb) {}

  // An exception that may preempt what runs now, PRIMASK aside (it holds back what this finds).
  bool pending() const { return nvic_.next(false) != 0; }
  // Enters the exception that may be taken now, if any, returning to `return_addr` afterwards.
  void take(uint32_t return_addr);
  void enter(unsigned number, uint32_t return_addr);
  // A branch to an EXC_RETURN value (from the engine, or a jump it took as a plain one).
  void return_from(uint32_t exc_return);
  // A processor exception the engine raised (UC_HOOK_INTR's number), after the instruction at
  // the PC.
  void from_engine(uint32_t intno);
  // The exception being handled, as IPSR shows it (0 in thread mode); the ones it preempted are
  // in Exceptions.
  unsigned active() const { return active_; }
  uint64_t taken() const { return taken_; }
  // Processor reset: thread mode (the count of those taken stays).
  void reset() { active_ = 0; }

 private:
  void supervisor_call(uint32_t at);

  Core& core_;
  ArmEngine& engine_;
  Exceptions& nvic_;
  const Scb& scb_;
  unsigned active_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace sim

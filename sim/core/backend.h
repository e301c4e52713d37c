// What drives the virtual board's CPU: the host build of the firmware or the ARM image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "sim/core/time.h"

namespace sim {

struct Halt {
  enum class Reason {
    kNone,            // still running
    kReturned,        // the entry function returned (a test entry; main never does)
    kMaskedLoop,      // an endless loop with interrupts masked (Error_Handler)
    kHardFault,       // a processor fault, or a loop in a fault handler
    kUnmappedAccess,  // an access to an address no model answers
    kDefaultHandler,  // a device interrupt reached the default handler
    kGuestError,      // a guest error, with netlamp-sim --guest-errors=fatal (request_halt)
  };
  Reason reason = Reason::kNone;
  uint32_t pc = 0;       // guest PC on the ARM image; the host back end reports a host address
  std::string function;  // the function the PC lies in, where known
  std::string text;      // one line for the user
};

const char* to_string(Halt::Reason r);

class Backend {
 public:
  virtual ~Backend() = default;
  // Runs for d of virtual time, or until the firmware halts.
  virtual void run_for(Duration d) = 0;
  // Runs until cond() holds (checked as time passes) or `limit` of virtual time has passed or the
  // firmware halts. Returns whether cond() held.
  //
  // Both: a model (a register access, a clock event) or cond() that throws ends the run at that
  // point, and the exception reaches the caller; the firmware is not halted, the access that
  // threw completes (a read returns 0), and the next run goes on from there.
  virtual bool run_until(const std::function<bool()>& cond, Duration limit) = 0;
  virtual const Halt& halt() const = 0;
  bool halted() const { return halt().reason != Halt::Reason::kNone; }
  virtual const char* name() const = 0;
  // Fast-forward of wait loops by the WaitLoopSkipper (on by default where a back end has it);
  // turning it off changes how fast a run goes, never what the firmware does or when.
  virtual void set_fast_forward(bool /*on*/) {}
  virtual uint64_t skipped_cycles() const { return 0; }

  // The processor's part of a system reset (with Board::reset(), as the NRST pin makes it): the
  // core starts again from the vector table, any halt forgotten. Only where can_reset() says so:
  // the host build's firmware runs its main on a thread that cannot be started again.
  virtual bool can_reset() const { return false; }
  virtual void reset_processor() {}

  // Makes the firmware halt at the back end's next opportunity, with `reason` and `text` and the
  // PC where it stopped: at the register access in progress, if a model asked during one, or
  // else before the next instruction (the ARM image) or register access (the host build).
  // Callable from anything a model runs, such as a guest-log listener.
  void request_halt(Halt::Reason reason, std::string text) { halt_request_ = {reason, 0, {}, std::move(text)}; }

 protected:
  bool halt_requested() const { return halt_request_.reason != Halt::Reason::kNone; }
  // The request (reason and text), which it clears.
  Halt take_halt_request() { return std::exchange(halt_request_, Halt{}); }

 private:
  Halt halt_request_;
};

}  // namespace sim

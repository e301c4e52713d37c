// What drives the virtual board's CPU: the host build of the firmware or the ARM image.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "sim/core/time.h"
#include "sim/core/wait_skipper.h"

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

// The contract both CPU back ends keep, and what they share of it. A contract suite
// (tests/contract) runs every rule below on both.
class Backend {
 public:
  // The endless-loop rule, the same on both back ends: with interrupts masked (PRIMASK set), a
  // stretch of kEndlessLoopLimit of virtual time without a peripheral access or an exception taken
  // is an endless loop (no interrupt and no device can change what the code waits for), and the
  // run halts with kMaskedLoop at a PC in the loop. A back end may halt sooner where it proves
  // that the loop repeats unchanged (the ARM image: a block that branches to itself twice with
  // the same registers), never later. WFI with PRIMASK set is no loop: the core sleeps until an
  // exception pends.
  // UNVERIFIED as a bound for every firmware: 10 ms is 160,000 cycles at 16 MHz, far longer than
  // any masked stretch of this one (it masks only in Error_Handler); a firmware that computes for
  // longer with interrupts masked and no peripheral access would be taken for an endless loop.
  static constexpr Duration kEndlessLoopLimit = std::chrono::milliseconds(10);

  Backend() = default;
  // Binds the board's clock and tick counter at once (see bind()).
  Backend(Clock& clock, const WrappingCounter& tick) { bind(clock, tick); }
  virtual ~Backend() = default;
  // Runs for d of virtual time, or until the firmware halts. d = 0 runs nothing.
  virtual void run_for(Duration d);
  // Runs until cond() holds (checked first, then as time passes) or `limit` of virtual time has
  // passed or the firmware halts. Returns whether cond() held. Duration::max() (or any limit
  // past the end of virtual time) is no limit.
  //
  // A model (a register access, a clock event) or cond() that throws ends the run at that
  // point, and the exception reaches the caller; the firmware is not halted, the access that
  // threw completes (a read returns 0), and the next run goes on from there.
  virtual bool run_until(const std::function<bool()>& cond, Duration limit);
  virtual const Halt& halt() const { return halt_; }
  bool halted() const { return halt().reason != Halt::Reason::kNone; }
  virtual const char* name() const = 0;
  // Exceptions the core has entered (SysTick and the device interrupts), each also returned from
  // unless it still runs.
  virtual uint64_t exceptions_taken() const { return 0; }
  // Fast-forward of wait loops by the WaitLoopSkipper (on by default where a back end has it);
  // turning it off changes how fast a run goes, never what the firmware does or when.
  virtual void set_fast_forward(bool on);
  uint64_t skipped_cycles() const;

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
  // The run of run_for and run_until: until the clock reaches `deadline` (Duration::max(): no
  // limit), *cond holds (checked as time passes; null for none), or the firmware halts. Returns
  // whether *cond held. A back end without runs of its own overrides run_for and run_until.
  virtual bool run_to(Duration deadline, const std::function<bool()>* cond);
  // The board's clock, which the run limits count on, and its tick counter: the back end's skipper
  // of wait loops (skipper(), set_fast_forward(), skipped_cycles()) watches both. A back end with
  // runs of its own binds them.
  void bind(Clock& clock, const WrappingCounter& tick) {
    clock_ = &clock;
    skipper_.emplace(clock, tick);
  }
  // The wait-loop skipper; only after bind().
  WaitLoopSkipper& skipper() { return *skipper_; }
  const WaitLoopSkipper& skipper() const { return *skipper_; }

  // The one way a back end halts the firmware. The first cause stands: false (and nothing
  // changes) when the firmware has halted already. `place` names the PC in the back end's words
  // ("PC 0x08000123", "host address 0x5581c2a0"; empty where there is none), and the text reads
  // "<reason>: <what> at <place> in <function>".
  bool record_halt(Halt::Reason reason, uint32_t pc, std::string function, const std::string& what,
                   const std::string& place);
  // A processor reset: no halt, no request, no masked stretch under way.
  void forget_halt();

  bool halt_requested() const { return halt_request_.reason != Halt::Reason::kNone; }
  // The request (reason and text), which it clears.
  Halt take_halt_request() { return std::exchange(halt_request_, Halt{}); }

  // The endless-loop rule, as both back ends apply it: `masked` is PRIMASK now, `activity` a count
  // that moves at every peripheral access, exception taken and change of PRIMASK. True once
  // interrupts have been masked with the count standing still for kEndlessLoopLimit; the first
  // look at a masked stretch starts it. A back end looks as often as it likes.
  bool masked_too_long(Duration now, bool masked, uint64_t activity);

 private:
  Duration now() const;

  Halt halt_;
  Halt halt_request_;
  const Clock* clock_ = nullptr;
  std::optional<WaitLoopSkipper> skipper_;
  Duration masked_since_ = Duration::max();
  uint64_t masked_activity_ = 0;
};

}  // namespace sim

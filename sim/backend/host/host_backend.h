// The host back end: the firmware compiled for the host, run on a thread of its own in lockstep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "sim/board/board.h"
#include "sim/core/backend.h"
#include "sim/core/cortex_m0plus.h"
#include "sim/core/wait_skipper.h"

namespace sim {

// Runs `entry` (by default the firmware's main) against a Board. The firmware reaches the board
// only through the register port's hooks, so every register access, tick poll, interrupt mask
// change and WFI lands here; virtual time advances there, and exceptions are taken there, between
// two hooks as the core takes them between two instructions: SysTick and the device interrupts,
// arbitrated by Board::exceptions() (priorities, PRIMASK, tail-chaining, a higher priority
// preempting a running handler, which on this thread is a call from inside the handler's hook).
// A handler is the firmware's function of the vector table's name (SysTick_Handler,
// USART1_IRQHandler for IRQ 27), or one a test sets; for a device interrupt without either, the
// vector would be the default handler's endless loop, and the run halts with kDefaultHandler.
// Only one of the two threads (the caller's, the firmware's) runs at any moment, so models need
// no locks. Only one HostBackend may exist at a time: the firmware's statics are process-wide.
class HostBackend : public Backend {
 public:
  // Cost of each hook in core cycles. A register access is a load or store (2 cycles on the
  // M0+) plus the address arithmetic and read-modify-write around it; a poll is one pass of a
  // busy-wait loop (load the tick counter, compare, branch, and the call around it).
  static constexpr uint64_t kAccessCycles = m0plus::kLoadStore + 2;
  static constexpr uint64_t kPollCycles = 8;
  static constexpr uint64_t kPrimaskCycles = m0plus::kDataProcessing;  // CPSID/CPSIE
  static constexpr uint64_t kWfiCycles = m0plus::kSleep;

  // The firmware's main (netlamp_main in the host build).
  static void run_main();

  // Resets the firmware's statics as the reset handler does, then starts `entry` on its thread;
  // the entry runs when run_for/run_until first hands it control.
  explicit HostBackend(Board& board, std::function<void()> entry = run_main);
  ~HostBackend() override;
  HostBackend(const HostBackend&) = delete;
  HostBackend& operator=(const HostBackend&) = delete;

  // A run_until condition is checked first on the caller's thread, then after every hook on the
  // firmware's thread while the caller waits (so it may read models and firmware statics freely).
  const char* name() const override { return "host"; }

  // Fast-forward of wait loops (on by default), by the core's WaitLoopSkipper. A pass of a
  // loop, from one poll to the next, that writes nothing and reads the same registers with the same values as the pass
  // before it, with interrupts enabled and no SysTick taken, repeats unchanged until a model event is due or SysTick
  // wraps: nothing it reads can change sooner (its other input is the tick counter, which only the handler changes). So
  // time moves on to just before the earlier of the two (or the slice's end) in whole passes of the loop at once. Such
  // a pass must read a register or be the HAL's tick wait (a poll through the port's tick-poll hook); other polls with
  // no read (a __NOP() loop on a count or on host state) are never skipped, since what they wait
  // for is invisible here. A loop that reads a register a counted number of times would be
  // stretched; the firmware has none. Switched by set_fast_forward().

  Board& board() { return board_; }
  bool primask() const { return primask_; }
  // How often the SysTick handler, and any handler, has been entered.
  uint64_t systick_entries() const { return systick_entries_; }
  uint64_t exception_entries() const { return exception_entries_; }
  uint64_t exceptions_taken() const override { return exception_entries_; }
  // A test's handler for exception `number` (15 SysTick, 16 + n IRQ n) in place of the
  // firmware's; an empty one restores the firmware's.
  void set_handler(unsigned number, std::function<void()> handler);

  // The register port's hooks (netlamp_port_*) land here. Called on the firmware's thread while
  // it runs; a test may also call firmware code directly on its own thread between runs, in which
  // case accesses go straight to the bus and no run limit applies.
  static HostBackend* current() { return current_; }
  // `site` is the hook's return address, where the firmware called it (named in a halt).
  uint32_t port_read(uint32_t addr, unsigned size, const void* site);
  void port_write(uint32_t addr, uint32_t value, unsigned size, const void* site);
  // tick_wait: the poll comes from a wait on the tick counter (the port's tick-poll hook).
  void port_poll(const void* site, bool tick_wait);
  void port_set_primask(bool masked);
  // WFI: the core sleeps until an exception could preempt, PRIMASK aside.
  void port_wfi();

 private:
  enum class Turn { kCaller, kFirmware };
  struct Stop {};  // thrown on the firmware thread to unwind it when the back end goes away

  bool run_to(Duration deadline, const std::function<bool()>* cond) override;
  void thread_main();
  void hand_to_firmware();
  void yield_to_caller();
  void pass_turn(Turn to);
  void await_turn(Turn mine);
  [[noreturn]] void stop_firmware(Halt::Reason reason, const std::string& what, const void* site);
  void halt_if_requested(const void* site);
  void spend(uint64_t cycles);
  bool slice_over();
  void take_exceptions();
  void run_handler(unsigned number);
  bool on_firmware_thread() const;
  void end_of_pass(const void* site, bool tick_wait);
  template <typename F>
  auto guarded(F&& f) -> decltype(f());

  Board& board_;
  std::function<void()> entry_;
  bool primask_ = false;
  // The endless-loop rule (Backend::masked_too_long): register accesses, exceptions taken and
  // changes of PRIMASK so far.
  uint64_t activity_ = 0;
  uint64_t systick_entries_ = 0;
  uint64_t exception_entries_ = 0;
  std::function<void()> handlers_[Exceptions::kFirstIrq + Nvic::kIrqs];

  // The slice the firmware is running in: until deadline_, or until *cond_ holds.
  Duration deadline_{0};
  const std::function<bool()>* cond_ = nullptr;
  bool cond_met_ = false;
  std::exception_ptr error_;  // thrown in a hook, for the caller of the run

  static constexpr int kSpinChecks = 2000;
  int first_yield_ = kSpinChecks / 2;  // checks of the turn before each further one yields
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::atomic<Turn> turn_{Turn::kCaller};
  bool stopping_ = false;  // written before a hand-over, read after it
  std::thread thread_;

  static HostBackend* current_;
};

}  // namespace sim

// The host back end: lockstep between the caller and the firmware thread, time, SysTick, halts.
#include "sim/backend/host/host_backend.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "sim/backend/host/code_site.h"
#include "sim/backend/host/firmware_statics.h"
#include "stm32l0xx_irqs.h"

extern "C" int netlamp_main(void);
extern "C" void SysTick_Handler(void);

// The device interrupts' handlers by their vector-table names, from the chip's one list of them;
// a name the firmware does not define stays null, as its vector on the chip stays the default
// handler.
extern "C" {
#define NETLAMP_WEAK_IRQ_HANDLER(name, irq) void name##_IRQHandler(void) __attribute__((weak));
STM32L0XX_DEVICE_IRQS(NETLAMP_WEAK_IRQ_HANDLER)
#undef NETLAMP_WEAK_IRQ_HANDLER
}

namespace sim {

HostBackend* HostBackend::current_ = nullptr;

namespace {
// The back end whose firmware thread this is; null on every other thread.
thread_local HostBackend* t_runner = nullptr;

struct DeviceVector {
  const char* name;
  void (*handler)();
};
// IRQ 0 to 31; reserved entries have no name.
static_assert(STM32L0XX_DEVICE_IRQ_COUNT == Nvic::kIrqs);
struct DeviceVectors {
  DeviceVector at[Nvic::kIrqs];
};
constexpr DeviceVectors kDeviceVectors = [] {
  DeviceVectors v{};
#define NETLAMP_VECTOR(name, irq) v.at[irq] = {#name, name##_IRQHandler};
  STM32L0XX_DEVICE_IRQS(NETLAMP_VECTOR)
#undef NETLAMP_VECTOR
  return v;
}();
}  // namespace

void HostBackend::run_main() { netlamp_main(); }

HostBackend::HostBackend(Board& board, std::function<void()> entry)
    : Backend(board.clock(), board.systick()), board_(board), entry_(std::move(entry)) {
  if (current_ != nullptr)
    throw std::logic_error(
        "a sim::HostBackend already exists: the host build of the firmware has one set of statics, "
        "so destroy the first back end before creating another");
  current_ = this;
  // Pinned to one core (taskset -c N), the other thread cannot hand back while this one spins:
  // yield from the first check.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1) first_yield_ = 0;
  reset_firmware_statics();
  thread_ = std::thread(&HostBackend::thread_main, this);
}

HostBackend::~HostBackend() {
  stopping_ = true;
  pass_turn(Turn::kFirmware);
  thread_.join();
  current_ = nullptr;
}

bool HostBackend::run_to(Duration deadline, const std::function<bool()>* cond) {
  if (halted()) return false;
  deadline_ = deadline;
  cond_ = cond;
  cond_met_ = false;
  hand_to_firmware();
  cond_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return cond_met_;
}

void HostBackend::hand_to_firmware() {
  pass_turn(Turn::kFirmware);
  await_turn(Turn::kCaller);
}

void HostBackend::yield_to_caller() {
  pass_turn(Turn::kCaller);
  await_turn(Turn::kFirmware);
  if (stopping_) throw Stop{};
}

// The release store and acquire load of turn_ order every model access of one thread before
// those of the other.
void HostBackend::pass_turn(Turn to) {
  {
    std::lock_guard lock(mutex_);
    turn_.store(to, std::memory_order_release);
  }
  turn_changed_.notify_all();
}

// Most hand-overs come back within microseconds (a slice of firmware work, a test's check), far
// sooner than a sleeping thread is woken, so the waiter spins a little before it sleeps.
void HostBackend::await_turn(Turn mine) {
  for (int i = 0; i < kSpinChecks; ++i) {
    if (turn_.load(std::memory_order_acquire) == mine) return;
    if (i >= first_yield_) std::this_thread::yield();  // let the other run if it shares our core
  }
  std::unique_lock lock(mutex_);
  turn_changed_.wait(lock, [this, mine] { return turn_.load(std::memory_order_acquire) == mine; });
}

void HostBackend::thread_main() {
  t_runner = this;
  await_turn(Turn::kFirmware);
  if (stopping_) return;
  try {
    entry_();
    record_halt(Halt::Reason::kReturned, 0, {}, "the firmware's entry function came back to the back end", {});
  } catch (const Stop&) {
    return;
  } catch (const std::exception& e) {
    // Not a guest fault: the entry itself threw outside any hook (a model's throw inside one
    // reaches the caller of the run, see guarded()). Reported as a halt rather than taking the
    // whole program down from a thread nobody waits on.
    record_halt(Halt::Reason::kHardFault, 0, {}, std::string("the virtual board stopped the firmware: ") + e.what(),
                {});
  }
  pass_turn(Turn::kCaller);
}

bool HostBackend::on_firmware_thread() const { return t_runner == this; }

bool HostBackend::slice_over() {
  if (board_.clock().now() >= deadline_) return true;
  if (cond_ != nullptr && (*cond_)()) {
    cond_met_ = true;
    return true;
  }
  return false;
}

// Lets `cycles` core cycles pass, in steps that end on the cycle a model event falls due (so
// it fires at its own time, not at the end of the hook's cycles). On the firmware thread time
// also stops at the first cycle boundary at or after the slice's deadline (so run_for lands
// within one cycle of its target) and the thread yields there, or as soon as the run_until
// condition holds, and resumes with the rest of the cycles in the next slice.
void HostBackend::spend(uint64_t cycles) {
  Clock& clock = board_.clock();
  const bool limited = on_firmware_thread();
  // The common case, a hook's few cycles that end before the deadline and the next event with no
  // condition to check, in one step.
  if (limited && cycles > 0 && cond_ == nullptr &&
      clock.cycles_to_reach(std::min(deadline_, clock.next_event()), cycles + 1) > cycles) {
    clock.advance_cycles(cycles);
    take_exceptions();
    return;
  }
  while (cycles > 0) {
    if (limited)
      while (slice_over()) yield_to_caller();
    const Duration stop = limited ? std::min(deadline_, clock.next_event()) : clock.next_event();
    const uint64_t step = std::max<uint64_t>(clock.cycles_to_reach(stop, cycles), 1);
    clock.advance_cycles(step);
    cycles -= step;
    take_exceptions();
  }
  if (limited && slice_over()) yield_to_caller();
}

// Exceptions are taken between two hooks as the core takes them between two instructions. A
// handler's own hooks come back here, so a higher-priority exception preempts it by a call from
// inside it; one that may not preempt waits, and the loop takes it once the handler has returned
// (tail-chained: no firmware code runs in between).
void HostBackend::take_exceptions() {
  Exceptions& exceptions = board_.exceptions();
  for (unsigned number = exceptions.next(primask_); number != 0; number = exceptions.next(primask_)) {
    if (!exceptions.enter(number)) throw std::logic_error("exceptions nested deeper than the core's priority levels");
    ++exception_entries_;
    if (number == Exceptions::kSysTick) ++systick_entries_;
    ++activity_;
    spend(m0plus::kExceptionEntry + m0plus::kExceptionReturn);
    run_handler(number);
    exceptions.leave();
  }
}

void HostBackend::run_handler(unsigned number) {
  if (number < std::size(handlers_) && handlers_[number]) return handlers_[number]();
  if (number == Exceptions::kSysTick) return SysTick_Handler();
  const unsigned irq = number - Exceptions::kFirstIrq;
  const DeviceVector* v = irq < Nvic::kIrqs ? &kDeviceVectors.at[irq] : nullptr;
  if (v != nullptr && v->handler != nullptr) return v->handler();
  char text[200];
  if (v != nullptr && v->name != nullptr)
    std::snprintf(text, sizeof text,
                  "IRQ %u (%s) taken, but the firmware defines no %s_IRQHandler: its vector leads to "
                  "Default_Handler's endless loop",
                  irq, v->name, v->name);
  else std::snprintf(text, sizeof text, "exception %u taken: its vector is reserved, the core would fault", number);
  record_halt(Halt::Reason::kDefaultHandler, 0, "Default_Handler", text, {});
  if (!on_firmware_thread()) throw std::runtime_error("firmware halted: " + halt().text);
  for (;;) yield_to_caller();  // parked until the back end is destroyed
}

void HostBackend::set_handler(unsigned number, std::function<void()> handler) {
  if (number != Exceptions::kSysTick && (number < Exceptions::kFirstIrq || number >= std::size(handlers_)))
    throw std::out_of_range("HostBackend::set_handler: exception numbers are 15 (SysTick) and 16 to 47 (IRQ 0 to 31)");
  handlers_[number] = std::move(handler);
}

void HostBackend::stop_firmware(Halt::Reason reason, const std::string& what, const void* site) {
  const CodeSite where = firmware_site(site);
  char place[48];
  std::snprintf(place, sizeof place, "host address 0x%zx", static_cast<size_t>(where.pc));
  record_halt(reason, static_cast<uint32_t>(where.pc), where.function, what, place);
  if (!on_firmware_thread()) throw std::runtime_error("firmware halted: " + halt().text);
  for (;;) yield_to_caller();  // parked until the back end is destroyed
}

// The halt asked for through request_halt(), at the hook that `site` called.
void HostBackend::halt_if_requested(const void* site) {
  if (!halt_requested()) return;
  const Halt request = take_halt_request();
  stop_firmware(request.reason, request.text, site);
}

// A poll closes one pass of a wait loop (its place is the poll's site); a pass like the one
// before is fast-forwarded. The firmware's own memory is invisible here, so only a pass that
// read a register or waited on the tick counter counts as a wait.
void HostBackend::end_of_pass(const void* site, bool tick_wait) {
  const bool waits = skipper().reads() > 0 || tick_wait;
  const bool alike =
      skipper().close_pass(reinterpret_cast<uintptr_t>(site), board_.clock().cycles(), 0, exception_entries_);
  if (alike && waits && !primask_ && board_.exceptions().depth() == 0 && on_firmware_thread() &&
      skipper().skip(deadline_) > 0)
    take_exceptions();
}

// A model, or a run_until condition, that throws inside a hook on the firmware thread: the
// run ends there and its caller gets the exception, as on the ARM back end; the firmware waits
// at the hook, which completes when it runs again (a read returns 0, as the ARM core's does).
// A call from the test's own thread gets the exception at once.
template <typename F>
auto HostBackend::guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Stop&) {
    throw;
  } catch (...) {
    if (!on_firmware_thread()) throw;
    error_ = std::current_exception();
    yield_to_caller();
    return decltype(f())();
  }
}

uint32_t HostBackend::port_read(uint32_t addr, unsigned size, const void* site) {
  return guarded([&] {
    ++activity_;
    spend(kAccessCycles);
    uint32_t value = 0;
    try {
      value = board_.bus().read(addr, size);
    } catch (const BusFault& fault) {
      stop_firmware(Halt::Reason::kUnmappedAccess, fault.what(), site);
    }
    halt_if_requested(site);
    skipper().read(addr, size, value);
    return value;
  });
}

void HostBackend::port_write(uint32_t addr, uint32_t value, unsigned size, const void* site) {
  guarded([&] {
    ++activity_;
    skipper().disturb();
    spend(kAccessCycles);
    try {
      board_.bus().write(addr, value, size);
    } catch (const BusFault& fault) {
      stop_firmware(Halt::Reason::kUnmappedAccess, fault.what(), site);
    }
    halt_if_requested(site);
  });
}

void HostBackend::port_poll(const void* site, bool tick_wait) {
  guarded([&] {
    spend(kPollCycles);
    halt_if_requested(site);
    if (masked_too_long(board_.clock().now(), primask_, activity_))
      stop_firmware(Halt::Reason::kMaskedLoop,
                    "interrupts masked for 10 ms of virtual time without a peripheral access", site);
    end_of_pass(site, tick_wait);
  });
}

void HostBackend::port_set_primask(bool masked) {
  guarded([&] {
    skipper().disturb();
    spend(kPrimaskCycles);
    primask_ = masked;
    ++activity_;
    if (!masked) take_exceptions();
  });
}

// Asleep, the core executes nothing: time moves on in steps to the next model event or SysTick
// wrap, until an exception is taken or, with PRIMASK set, waits to be. A requested halt wakes
// it too, to be made at the next hook.
void HostBackend::port_wfi() {
  guarded([&] {
    skipper().disturb();
    const uint64_t entries = exception_entries_;
    spend(kWfiCycles);
    while (exception_entries_ == entries && board_.exceptions().next(false) == 0 && !halt_requested()) {
      spend(skipper().cycles_to_change(Duration::max()));
    }
  });
}

}  // namespace sim

// ---- The register port's hooks (Drivers/HAL/Port/host/hal_port.h), served by the HostBackend
// that exists at the time. They live in this file so that linking the back end links them.

namespace {

sim::HostBackend& backend_for(const char* what, uint32_t addr) {
  sim::HostBackend* b = sim::HostBackend::current();
  if (b == nullptr) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "firmware code called %s (address 0x%08X) with no virtual board running: create a "
                  "sim::Board and a sim::HostBackend on it before running firmware code",
                  what, addr);
    throw std::logic_error(text);
  }
  return *b;
}

}  // namespace

extern "C" {

uint32_t netlamp_port_read(uint32_t addr, unsigned size) {
  return backend_for("a register read", addr).port_read(addr, size, __builtin_return_address(0));
}

void netlamp_port_write(uint32_t addr, uint32_t value, unsigned size) {
  backend_for("a register write", addr).port_write(addr, value, size, __builtin_return_address(0));
}

void netlamp_port_poll(void) { backend_for("a busy-wait poll", 0).port_poll(__builtin_return_address(0), false); }

void netlamp_port_tick_poll(void) { backend_for("a wait on the tick", 0).port_poll(__builtin_return_address(0), true); }

void netlamp_port_set_primask(uint32_t masked) { backend_for("the interrupt mask", 0).port_set_primask(masked != 0); }

void netlamp_port_wfi(void) { backend_for("WFI", 0).port_wfi(); }

uint32_t netlamp_port_primask(void) { return backend_for("the interrupt mask", 0).primask() ? 1 : 0; }

}  // extern "C"

// The virtual clock: core cycles, virtual time, and the events that models schedule on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/core/time.h"

namespace sim {

// Something that counts core cycles (SysTick).
class CycleListener {
 public:
  virtual ~CycleListener() = default;
  virtual void on_cycles(uint64_t n) = 0;
};

// A cycle counter that wraps and may interrupt when it does (SysTick). Wait-loop skips end at
// its wraps, since a wrap changes what a loop can read (a flag, the tick handler's count).
class WrappingCounter : public CycleListener {
 public:
  // Cycles until the counter next wraps; UINT64_MAX while it does not count.
  virtual uint64_t cycles_to_wrap() const = 0;
  // Times it has wrapped since reset.
  virtual uint64_t wraps() const = 0;
};

class Clock {
 public:
  using EventId = uint64_t;

  Duration now() const { return now_; }
  uint64_t cycles() const { return cycles_; }
  uint32_t core_hz() const { return core_hz_; }

  // The RCC model calls this when SYSCLK or the AHB prescaler changes.
  void set_core_hz(uint32_t hz);

  // Lets n core cycles pass: time moves on, cycle listeners count, due events fire in order.
  void advance_cycles(uint64_t n);
  // Lets time pass up to `t` (rounded up to whole core cycles).
  void advance_to(Duration t);

  // Whole core cycles from now until t is reached (0 when t is not in the future; a count far
  // beyond any run for Duration::max()), but no more than `cap` (cheaper when t is far off).
  uint64_t cycles_to_reach(Duration t, uint64_t cap = UINT64_MAX / 2) const;
  // Whole core cycles that keep the clock at or before t, but no more than `cap`.
  uint64_t cycles_within(Duration t, uint64_t cap) const;

  EventId schedule_at(Duration t, std::function<void()> fn);
  EventId schedule_in(Duration d, std::function<void()> fn) { return schedule_at(now_ + d, std::move(fn)); }
  void cancel(EventId id);
  // Time of the earliest pending event, or Duration::max() when there is none.
  Duration next_event() const { return next_due_; }
  // Events scheduled and fired since power-up.
  uint64_t events_scheduled() const { return next_id_ - 1; }
  uint64_t events_fired() const { return fired_; }

  // Adding a listener twice has no effect, so a model may register itself without double counting.
  void add_cycle_listener(CycleListener* l);
  void remove_cycle_listener(CycleListener* l);

 private:
  void fire_due();

  static constexpr uint64_t kPsPerSecond = 1'000'000'000'000ull;

  // Time is worked out from the cycles since the last frequency change, so the way cycles are
  // handed over in steps never changes a time (at 2.097152 MHz a cycle is no whole picosecond):
  // now_ = epoch_ + round(k * 1e12 / hz) for the k cycles since epoch_cycles_. It is kept as
  // that quotient and rem_, where k * 1e12 + hz / 2 = (now_ - epoch_) * hz + rem_, so that each
  // step and each inversion below takes 64-bit arithmetic, not a 128-bit division.
  Duration now_{0};
  uint64_t cycles_ = 0;
  uint32_t core_hz_ = 2'097'152;
  Duration epoch_{0};
  uint64_t epoch_cycles_ = 0;
  uint64_t rem_ = 2'097'152 / 2;
  uint64_t ps_per_cycle_ = kPsPerSecond / 2'097'152;  // whole picoseconds of a cycle
  uint64_t ps_rem_ = kPsPerSecond % 2'097'152;        // and the rest, in units of 1/hz ps
  Duration next_due_ = Duration::max();               // the earliest event's time
  EventId next_id_ = 1;
  uint64_t fired_ = 0;
  // Ordered by (time, id), so events at the same instant fire in the order they were scheduled.
  std::map<std::pair<Duration, EventId>, std::function<void()>> events_;
  std::map<EventId, Duration> when_;
  std::vector<CycleListener*> listeners_;
};

}  // namespace sim

// A model's events on the virtual clock, owned by the model: whatever is pending when the owner
// goes is cancelled with it, so no event is left behind that calls into a model that is gone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "sim/core/clock.h"

namespace sim {

// One event at a time: arming it again replaces the pending one (a shift register's end, a
// settling time). It counts as disarmed from the moment it fires, so its callback may arm it.
class Timer {
 public:
  explicit Timer(Clock& clock) : clock_(clock) {}
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void arm_at(Duration t, std::function<void()> fn) {
    cancel();
    id_ = clock_.schedule_at(t, [this, fn = std::move(fn)] {
      id_ = 0;
      fn();
    });
  }
  void arm_in(Duration d, std::function<void()> fn) { arm_at(clock_.now() + d, std::move(fn)); }
  void cancel() {
    if (id_ != 0) clock_.cancel(id_);
    id_ = 0;
  }
  bool armed() const { return id_ != 0; }

 private:
  Clock& clock_;
  Clock::EventId id_ = 0;
};

// N timers on one clock, for an array member: std::array<Timer, N> t = make_timers(clock,
// std::make_index_sequence<N>()).
template <size_t... I>
std::array<Timer, sizeof...(I)> make_timers(Clock& clock, std::index_sequence<I...>) {
  return {{(static_cast<void>(I), Timer(clock))...}};
}

// Any number of one-shot events (a device's answers in flight, characters on a line); each is
// forgotten when it fires, all still pending are cancelled by cancel_all() and at destruction.
class Timers {
 public:
  explicit Timers(Clock& clock) : clock_(clock) {}
  ~Timers() { cancel_all(); }
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  void at(Duration t, std::function<void()> fn) {
    const uint64_t key = next_key_++;
    pending_[key] = clock_.schedule_at(t, [this, key, fn = std::move(fn)] {
      pending_.erase(key);
      fn();
    });
  }
  void in(Duration d, std::function<void()> fn) { at(clock_.now() + d, std::move(fn)); }
  void cancel_all() {
    for (const auto& [key, id] : pending_) clock_.cancel(id);
    pending_.clear();
  }
  size_t pending() const { return pending_.size(); }

 private:
  Clock& clock_;
  uint64_t next_key_ = 1;
  std::map<uint64_t, Clock::EventId> pending_;  // by the order they were made
};

}  // namespace sim

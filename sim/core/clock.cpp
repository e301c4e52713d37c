// The virtual clock.
#include "sim/core/clock.h"

#include <algorithm>

namespace sim {

void Clock::advance_cycles(uint64_t n) {
  if (n == 0) return;
  cycles_ += n;
  now_ += cycles_at(n, core_hz_);
  for (CycleListener* l : listeners_) l->on_cycles(n);
  fire_due();
}

// Steps from event to event, so each one runs at (the cycle after) its own time and sees the
// core frequency in force then.
void Clock::advance_to(Duration t) {
  while (now_ < t) {
    const Duration target = std::min(t, std::max(next_event(), now_ + Duration(1)));
    const Duration period = cycles_at(1, core_hz_);
    const uint64_t n = (target - now_ + period - Duration(1)) / period;
    advance_cycles(n == 0 ? 1 : n);
  }
}

Clock::EventId Clock::schedule_at(Duration t, std::function<void()> fn) {
  const EventId id = next_id_++;
  events_.emplace(std::make_pair(t, id), std::move(fn));
  when_.emplace(id, t);
  return id;
}

void Clock::cancel(EventId id) {
  auto it = when_.find(id);
  if (it == when_.end()) return;
  events_.erase({it->second, id});
  when_.erase(it);
}

void Clock::add_cycle_listener(CycleListener* l) {
  if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
}

void Clock::remove_cycle_listener(CycleListener* l) { std::erase(listeners_, l); }

Duration Clock::next_event() const { return events_.empty() ? Duration::max() : events_.begin()->first.first; }

void Clock::fire_due() {
  while (!events_.empty() && events_.begin()->first.first <= now_) {
    auto node = events_.extract(events_.begin());
    when_.erase(node.key().second);
    node.mapped()();  // may schedule further events
  }
}

}  // namespace sim

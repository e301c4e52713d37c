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
    const uint64_t n = cycles_to_reach(std::min(t, std::max(next_event(), now_ + Duration(1))));
    advance_cycles(n == 0 ? 1 : n);
  }
}

uint64_t Clock::cycles_to_reach(Duration t) const {
  if (t <= now_) return 0;
  if (t == Duration::max()) return UINT64_MAX / 2;
  const Duration period = cycles_at(1, core_hz_);
  return (t - now_ + period - Duration(1)) / period;
}

uint64_t Clock::cycles_within(Duration t, uint64_t cap) const {
  if (t <= now_) return 0;
  if (t == Duration::max()) return cap;
  const unsigned __int128 n = static_cast<unsigned __int128>((t - now_).count()) * core_hz_ / 1'000'000'000'000ull;
  return n > cap ? cap : static_cast<uint64_t>(n);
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

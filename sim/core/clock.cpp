// The virtual clock.
#include "sim/core/clock.h"

#include <algorithm>

namespace sim {

void Clock::advance_cycles(uint64_t n) {
  if (n == 0) return;
  cycles_ += n;
  now_ = epoch_ + cycles_at(cycles_ - epoch_cycles_, core_hz_);
  for (CycleListener* l : listeners_) l->on_cycles(n);
  fire_due();
}

void Clock::set_core_hz(uint32_t hz) {
  if (hz == core_hz_) return;
  epoch_ = now_;
  epoch_cycles_ = cycles_;
  core_hz_ = hz;
}

// Steps from event to event, so each one runs at (the cycle after) its own time and sees the
// core frequency in force then.
void Clock::advance_to(Duration t) {
  while (now_ < t) {
    const uint64_t n = cycles_to_reach(std::min(t, std::max(next_event(), now_ + Duration(1))));
    advance_cycles(n == 0 ? 1 : n);
  }
}

// Time is epoch_ + round((cycles - epoch_cycles_) * 1e12 / hz) picoseconds; these invert it.
uint64_t Clock::cycles_to_reach(Duration t) const {
  if (t <= now_) return 0;
  if (t == Duration::max()) return UINT64_MAX / 2;
  // The least m with round(m * 1e12 / hz) >= t - epoch_.
  const unsigned __int128 scaled = static_cast<unsigned __int128>((t - epoch_).count()) * core_hz_;
  const unsigned __int128 half = core_hz_ / 2;
  const unsigned __int128 m = scaled <= half ? 0 : (scaled - half + 999'999'999'999ull) / 1'000'000'000'000ull;
  const uint64_t done = cycles_ - epoch_cycles_;
  return m > done ? static_cast<uint64_t>(m - done) : 0;
}

uint64_t Clock::cycles_within(Duration t, uint64_t cap) const {
  if (t <= now_) return 0;
  if (t == Duration::max()) return cap;
  // The greatest m with round(m * 1e12 / hz) <= t - epoch_.
  const unsigned __int128 limit =
      (static_cast<unsigned __int128>((t - epoch_).count()) + 1) * core_hz_ - core_hz_ / 2 - 1;
  const unsigned __int128 m = limit / 1'000'000'000'000ull;
  const uint64_t done = cycles_ - epoch_cycles_;
  if (m <= done) return 0;
  return m - done > cap ? cap : static_cast<uint64_t>(m - done);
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
    ++fired_;
    node.mapped()();  // may schedule further events
  }
}

}  // namespace sim

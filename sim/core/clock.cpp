// The virtual clock.
#include "sim/core/clock.h"

#include <algorithm>

namespace sim {

void Clock::advance_cycles(uint64_t n) {
  if (n == 0) return;
  cycles_ += n;
  const uint64_t hz = core_hz_;
  if (n < (1ull << 32)) {  // n * ps_rem_ < 2^32 * hz: no overflow
    uint64_t r = rem_ + n * ps_rem_;
    uint64_t ps = n * ps_per_cycle_;
    if (r >= hz) {
      ps += r / hz;
      r %= hz;
    }
    now_ += Duration(ps);
    rem_ = r;
  } else {
    const unsigned __int128 x = static_cast<unsigned __int128>(cycles_ - epoch_cycles_) * kPsPerSecond + hz / 2;
    now_ = epoch_ + Duration(static_cast<uint64_t>(x / hz));
    rem_ = static_cast<uint64_t>(x % hz);
  }
  for (CycleListener* l : listeners_) l->on_cycles(n);
  if (next_due_ <= now_) fire_due();
}

void Clock::set_core_hz(uint32_t hz) {
  if (hz == core_hz_) return;
  epoch_ = now_;
  epoch_cycles_ = cycles_;
  core_hz_ = hz;
  rem_ = hz / 2;
  ps_per_cycle_ = kPsPerSecond / hz;
  ps_rem_ = kPsPerSecond % hz;
}

// Steps from event to event, so each one runs at (the cycle after) its own time and sees the
// core frequency in force then.
void Clock::advance_to(Duration t) {
  while (now_ < t) {
    const uint64_t n = cycles_to_reach(std::min(t, std::max(next_event(), now_ + Duration(1))));
    advance_cycles(n == 0 ? 1 : n);
  }
}

// With d = t - now_ and the time after m more cycles being epoch_ + floor((k + m) * 1e12 + hz / 2) / hz):
// it reaches t once m * 1e12 >= d * hz - rem_, and stays at or before t while
// m * 1e12 < (d + 1) * hz - rem_. In 64 bits while d * hz fits (half a second at 32 MHz).
uint64_t Clock::cycles_to_reach(Duration t, uint64_t cap) const {
  if (t <= now_) return 0;
  if (t == Duration::max()) return std::min<uint64_t>(cap, UINT64_MAX / 2);
  const uint64_t d = (t - now_).count(), hz = core_hz_;
  uint64_t m;
  if (d <= UINT64_MAX / hz) {
    const uint64_t need = d * hz - rem_;
    m = need / kPsPerSecond + (need % kPsPerSecond != 0);
  } else if (cap <= (UINT64_MAX - hz) / kPsPerSecond) {
    return cap;  // d * hz - rem_ exceeds 2^64 - hz: m exceeds the cap
  } else {
    const unsigned __int128 need = static_cast<unsigned __int128>(d) * hz - rem_;
    m = static_cast<uint64_t>((need + kPsPerSecond - 1) / kPsPerSecond);
  }
  return std::min(m, cap);
}

uint64_t Clock::cycles_within(Duration t, uint64_t cap) const {
  if (t <= now_) return 0;
  if (t == Duration::max()) return cap;
  const uint64_t d = (t - now_).count(), hz = core_hz_;
  uint64_t m;
  if (d < UINT64_MAX / hz) {
    m = ((d + 1) * hz - rem_ - 1) / kPsPerSecond;
  } else if (cap <= (UINT64_MAX - hz) / kPsPerSecond) {
    return cap;
  } else {
    const unsigned __int128 room = static_cast<unsigned __int128>(d + 1) * hz - rem_ - 1;
    const unsigned __int128 q = room / kPsPerSecond;
    m = q > cap ? cap : static_cast<uint64_t>(q);
  }
  return m > cap ? cap : m;
}

Clock::EventId Clock::schedule_at(Duration t, std::function<void()> fn) {
  const EventId id = next_id_++;
  events_.emplace(std::make_pair(t, id), std::move(fn));
  when_.emplace(id, t);
  next_due_ = std::min(next_due_, t);
  return id;
}

void Clock::cancel(EventId id) {
  auto it = when_.find(id);
  if (it == when_.end()) return;
  events_.erase({it->second, id});
  when_.erase(it);
  next_due_ = events_.empty() ? Duration::max() : events_.begin()->first.first;
}

void Clock::add_cycle_listener(CycleListener* l) {
  if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
}

void Clock::remove_cycle_listener(CycleListener* l) { std::erase(listeners_, l); }

void Clock::fire_due() {
  while (!events_.empty() && events_.begin()->first.first <= now_) {
    auto node = events_.extract(events_.begin());
    when_.erase(node.key().second);
    next_due_ = events_.empty() ? Duration::max() : events_.begin()->first.first;
    ++fired_;
    node.mapped()();  // may schedule further events
  }
}

}  // namespace sim

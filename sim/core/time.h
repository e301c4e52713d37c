// Virtual time: picoseconds since power-up, exact for the 16 MHz core clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

using Duration = std::chrono::duration<uint64_t, std::pico>;

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Length of n periods of a clock of `hz`, rounded to the nearest picosecond.
constexpr Duration cycles_at(uint64_t n, uint64_t hz) {
  return Duration(static_cast<uint64_t>((static_cast<unsigned __int128>(n) * 1'000'000'000'000ULL + hz / 2) / hz));
}

constexpr double to_ms(Duration d) { return static_cast<double>(d.count()) / 1e9; }
constexpr double to_seconds(Duration d) { return static_cast<double>(d.count()) / 1e12; }

}  // namespace sim

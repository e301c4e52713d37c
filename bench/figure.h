// One line per figure of a bench: its value beside its budget (at most) or aim (at least), and
// MISSED when it is on the wrong side. `make bench` collects these lines from every bench.
#pragma once

#include <cstdio>

namespace bench {

enum class Bound { kBudget, kAim };  // a budget is a most, an aim a least

// Prints the figure's line; returns whether it is within its bound.
inline bool figure(const char* name, double value, const char* unit, Bound bound, double limit, int decimals = 1) {
  const bool met = bound == Bound::kBudget ? value <= limit : value >= limit;
  std::printf("FIGURE %-34s %10.*f %-14s %s %-10g %s\n", name, decimals, value, unit,
              bound == Bound::kBudget ? "budget <=" : "aim >=   ", limit, met ? "ok" : "MISSED");
  std::fflush(stdout);
  return met;
}

// A figure with no budget or aim, reported for comparison only.
inline void reported(const char* name, double value, const char* unit, int decimals = 1) {
  std::printf("FIGURE %-34s %10.*f %-14s (reported)\n", name, decimals, value, unit);
  std::fflush(stdout);
}

}  // namespace bench

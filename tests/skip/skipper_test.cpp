// The clock's cycle arithmetic and the WaitLoopSkipper's rules, on a bare clock and counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/tick_counter.h"
#include "sim/core/clock.h"
#include "sim/core/wait_skipper.h"

namespace sim {
namespace {

constexpr uint32_t kMsiHz = 2'097'152;  // a cycle of 476837.158 ps: no whole picosecond count

// However the cycles are handed over, the same count gives the same time.
TEST(ClockTime, FollowsTheCyclesHoweverTheyAreChunked) {
  struct Case {
    const char* name;
    std::vector<uint64_t> steps;
  };
  const Case cases[] = {
      {"one by one", std::vector<uint64_t>(3000, 1)},
      {"at once", {3000}},
      {"uneven", {1, 2, 997, 3, 1500, 497}},
  };
  Duration expected{0};
  for (const Case& c : cases) {
    Clock clock;
    clock.set_core_hz(kMsiHz);
    for (uint64_t s : c.steps) clock.advance_cycles(s);
    if (expected == Duration{0}) expected = clock.now();
    EXPECT_EQ(clock.now(), expected) << c.name;
    EXPECT_EQ(clock.now(), cycles_at(3000, kMsiHz)) << c.name;
  }
}

// A step beyond 2^32 cycles takes the clock's wide arithmetic: the same time as smaller steps.
TEST(ClockTime, ALongStepLandsOnTheSameTime) {
  constexpr uint64_t kCycles = 5'000'000'000ull;
  Clock once, steps;
  once.set_core_hz(kMsiHz);
  steps.set_core_hz(kMsiHz);
  once.advance_cycles(3);
  steps.advance_cycles(3);
  once.advance_cycles(kCycles);
  for (int i = 0; i < 5; ++i) steps.advance_cycles(kCycles / 5);
  EXPECT_EQ(once.now(), cycles_at(kCycles + 3, kMsiHz));
  EXPECT_EQ(steps.now(), once.now());
  steps.advance_cycles(1);
  once.advance_cycles(1);
  EXPECT_EQ(steps.now(), once.now());
}

TEST(ClockTime, AFrequencyChangeStartsFromTheTimeReached) {
  Clock clock;
  clock.advance_cycles(1001);  // MSI from reset
  const Duration switched = clock.now();
  clock.set_core_hz(16'000'000);
  clock.advance_cycles(16);
  EXPECT_EQ(clock.now(), switched + microseconds(1));
}

// cycles_to_reach is the least count that gets to t; cycles_within the most that stays at or
// before it; both exact at MSI, after cycles already run, and after a frequency change.
TEST(ClockTime, CyclesToReachAndWithinAreExact) {
  const Duration offsets[] = {Duration(1),     Duration(476837), Duration(476838), nanoseconds(953),
                              microseconds(1), milliseconds(3),  seconds(2)};
  for (uint32_t hz : {kMsiHz, 16'000'000u}) {
    for (uint64_t before : {0u, 1u, 12345u}) {
      for (Duration d : offsets) {
        Clock base;
        base.advance_cycles(7);
        base.set_core_hz(hz);
        base.advance_cycles(before);
        const Duration t = base.now() + d;
        const uint64_t reach = base.cycles_to_reach(t), within = base.cycles_within(t, UINT64_MAX);
        const auto time_after = [&](uint64_t n) {
          Clock c = base;
          c.advance_cycles(n);
          return c.now();
        };
        SCOPED_TRACE(testing::Message() << hz << " Hz, " << before << " cycles, +" << d.count() << " ps");
        EXPECT_GE(time_after(reach), t);
        if (reach > 0) {
          EXPECT_LT(time_after(reach - 1), t);
        }
        EXPECT_LE(time_after(within), t);
        EXPECT_GT(time_after(within + 1), t);
        EXPECT_EQ(base.cycles_within(t, 5), std::min<uint64_t>(within, 5));
      }
    }
  }
}

using test::TickCounter;

// A poll loop on a bare clock: each pass reads `value` from a register in 10 cycles.
struct Loop {
  Loop() {
    clock.set_core_hz(16'000'000);  // 16 cycles a microsecond
    clock.add_cycle_listener(&tick);
  }
  bool pass(uint32_t value = 0, uint64_t place = 0x0800'0100) {
    skipper.read(0x40013800, 4, value);
    clock.advance_cycles(10);
    return skipper.close_pass(place, clock.cycles(), clock.cycles() / 2, exceptions);
  }
  Clock clock;
  TickCounter tick{16'000};
  WaitLoopSkipper skipper{clock, tick};
  uint64_t exceptions = 0;
};

TEST(WaitLoopSkipper, APassAlikeTheOneBeforeIsFound) {
  Loop loop;
  EXPECT_FALSE(loop.pass());  // began before the skipper looked: not known to be quiet
  EXPECT_FALSE(loop.pass());  // quiet, but the one before it was not
  EXPECT_TRUE(loop.pass());
  EXPECT_TRUE(loop.pass());
}

// Each thing that may change what the next pass reads breaks the likeness of the pass it
// happens in and of the one after it.
TEST(WaitLoopSkipper, WhatBreaksTheLikeness) {
  struct Case {
    const char* name;
    std::function<bool(Loop&)> odd_pass;
  };
  const Case cases[] = {
      {"another value read", [](Loop& l) { return l.pass(1); }},
      {"another place", [](Loop& l) { return l.pass(0, 0x0800'0200); }},
      {"a register written",
       [](Loop& l) {
         l.skipper.disturb();
         return l.pass();
       }},
      {"an exception taken",
       [](Loop& l) {
         ++l.exceptions;
         return l.pass();
       }},
      {"an event scheduled",
       [](Loop& l) {
         l.clock.schedule_in(seconds(1), [] {});
         return l.pass();
       }},
      {"an event scheduled and come due",
       [](Loop& l) {
         l.clock.schedule_in(nanoseconds(100), [] {});
         return l.pass();
       }},
      {"a wrap",
       [](Loop& l) {
         l.clock.advance_cycles(l.tick.cycles_to_wrap() - 5);
         return l.pass();
       }},
  };
  for (const Case& c : cases) {
    Loop l;
    l.pass();
    l.pass();
    ASSERT_TRUE(l.pass()) << c.name;
    EXPECT_FALSE(c.odd_pass(l)) << c.name;
    EXPECT_FALSE(l.pass()) << c.name << ": the pass after it is compared with the odd one";
    EXPECT_TRUE(l.pass()) << c.name;
  }
}

TEST(WaitLoopSkipper, SkipsWholePassesUpToTheNextEventWrapOrDeadline) {
  struct Case {
    const char* name;
    Duration event, deadline;  // absolute; Duration::max() for none
    uint64_t end;              // the cycle the skip ends on
    bool after;                // whether the pass after the skip is alike again
  };
  // Three passes bring the clock to cycle 30; the counter wraps at cycle 16000.
  const Case cases[] = {
      {"to the wrap", Duration::max(), Duration::max(), 16'000, false},
      {"to an event", microseconds(100), Duration::max(), 1'600, false},
      {"to the deadline", Duration::max(), nanoseconds(55'030), 880, true},
      {"an event sooner than a pass", nanoseconds(2'200), Duration::max(), 30, false},
  };
  for (const Case& c : cases) {
    Loop l;
    if (c.event != Duration::max()) l.clock.schedule_at(c.event, [] {});
    l.pass();
    l.pass();
    ASSERT_TRUE(l.pass()) << c.name;
    EXPECT_EQ(l.skipper.skip(c.deadline), (c.end - 30) / 10) << c.name;
    EXPECT_EQ(l.clock.cycles(), c.end) << c.name;
    EXPECT_EQ(l.skipper.skipped_cycles(), c.end - 30) << c.name;
    EXPECT_EQ(l.pass(), c.after) << c.name << ": the pass after a skip is measured without it";
  }
}

TEST(WaitLoopSkipper, OffItFindsNothing) {
  Loop loop;
  loop.skipper.set_enabled(false);
  loop.pass();
  EXPECT_FALSE(loop.pass());
}

}  // namespace
}  // namespace sim

// The bounded histories the board's models keep: the newest entries, a count of the rest, and
// log positions that stay meaningful after old entries fell out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/guest_log.h"
#include "sim/core/history.h"
#include "sim/devices/console.h"
#include "sim/devices/led.h"

namespace {

TEST(History, KeepsBetweenItsSizeAndTwiceItAndCountsWhatFellOut) {
  struct Case {
    size_t keep;
    int pushes;
    size_t retained;
  };
  // Trimmed back to `keep` each time 2 * keep is reached.
  const Case cases[] = {{4, 3, 3}, {4, 7, 7}, {4, 8, 4}, {4, 11, 7}, {4, 12, 4}, {1, 5, 1}, {0, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep) + ", " + std::to_string(c.pushes) + " pushes");
    sim::History<int> h(c.keep);
    for (int i = 0; i < c.pushes; ++i) h.push(i);
    ASSERT_EQ(h.size(), c.retained);
    EXPECT_EQ(h.total(), static_cast<uint64_t>(c.pushes));
    EXPECT_EQ(h.dropped(), c.pushes - c.retained);
    for (size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h.items()[i], static_cast<int>(h.dropped() + i));
  }
}

TEST(History, AtSmallerSizeTrimsAtOnceAndClearStartsTheCountAgain) {
  sim::History<int> h(100);
  for (int i = 0; i < 50; ++i) h.push(i);
  h.set_keep(10);
  EXPECT_EQ(h.size(), 10u);
  EXPECT_EQ(h.items().front(), 40);
  h.clear();
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(h.total(), 0u);
}

TEST(ConsoleHistory, KeepsTheNewestCharactersWithTheirTimesAtTheirLogPositions) {
  sim::Clock clock;
  sim::GuestLog log;
  sim::Console console(clock, log);
  console.set_keep(8);
  std::string sent;
  std::vector<sim::Duration> at;
  for (int i = 0; i < 100; ++i) {
    clock.advance_to(clock.now() + sim::microseconds(87));
    const char c = static_cast<char>('a' + i % 26);
    sent.push_back(c);
    at.push_back(clock.now());
    console.receive_char(static_cast<uint8_t>(c), 115200.0);
  }
  EXPECT_EQ(console.total(), 100u);
  EXPECT_GE(console.text().size(), 8u);
  EXPECT_LT(console.text().size(), 16u);
  EXPECT_EQ(console.start() + console.text().size(), 100u);
  EXPECT_EQ(console.text(), sent.substr(console.start()));
  ASSERT_EQ(console.bytes().size(), console.text().size());
  for (size_t i = 0; i < console.bytes().size(); ++i) {
    EXPECT_EQ(console.bytes()[i].byte, static_cast<uint8_t>(console.text()[i]));
    EXPECT_EQ(console.bytes()[i].t, at[console.start() + i]);
  }
  EXPECT_EQ(console.since(97), sent.substr(97));
  EXPECT_EQ(console.since(0), console.text()) << "what fell out is not invented";
  EXPECT_EQ(console.since(100), "");
  EXPECT_EQ(console.since(1000), "");
  EXPECT_TRUE(log.empty()) << log.text();
}

TEST(LedHistory, KeepsTheNewestChangesAndCountsThemAll) {
  sim::Clock clock;
  sim::Led led(clock);
  const int n = 3 * static_cast<int>(sim::Led::kKeep) + 1;
  sim::Duration last{0};
  for (int i = 0; i < n; ++i) {
    clock.advance_to(clock.now() + sim::milliseconds(1));
    last = clock.now();
    led.drive(i % 2 == 0);
  }
  EXPECT_EQ(led.changes(), static_cast<uint64_t>(n));
  EXPECT_GE(led.history().size(), sim::Led::kKeep);
  EXPECT_LT(led.history().size(), 2 * sim::Led::kKeep);
  EXPECT_EQ(led.history().back().first, last);
  EXPECT_TRUE(led.history().back().second);
  EXPECT_TRUE(led.on());
}

}  // namespace

// A person taps the lamp's two bookmarks in turn as fast as the pages come: each tap as soon as
// the page before it shows, while the firmware may still be busy with that page's exchange and
// the browser's request for the page's icon. Every page must show its own answer and LD2 follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "browser/chromium.h"
#include "e2e/sim_process.h"

namespace sim::browser {
namespace {

// netlamp-sim's pace for these runs: ten times real time keeps the browser's own timing (its icon
// request about 1.4 s after a page) close to a person's while the test stays short;
// NETLAMP_BROWSER_SPEED=1 runs them in real time.
std::string speed() {
  const char* s = std::getenv("NETLAMP_BROWSER_SPEED");
  return s != nullptr && *s != '\0' ? s : "10";
}

// How many taps a run makes: its own count, or NETLAMP_BROWSER_TAPS.
int taps(int own) {
  const char* s = std::getenv("NETLAMP_BROWSER_TAPS");
  return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : own;
}

// A tap may wait behind the icon request and the tap before it, about 7 s of virtual time each.
constexpr double kPageWithin = 40.0;

enum class Style { kOneTab, kNewTabs, kPhone };

struct TapRun {
  const char* name;
  Style style;
  int taps;
};

void PrintTo(const TapRun& r, std::ostream* os) { *os << r.name; }

class QuickTaps : public ::testing::TestWithParam<TapRun> {};

TEST_P(QuickTaps, EveryPageShowsItsAnswerAndLd2Follows) {
  const TapRun& run = GetParam();
  e2e::BoardRun board(e2e::kArmImage, {}, speed());
  ASSERT_EQ(board.error(), "");
  Chromium chromium;
  ASSERT_EQ(chromium.error(), "");
  if (run.style == Style::kPhone) chromium.emulate_phone();
  ASSERT_TRUE(board.wait_until_idle()) << "the firmware did not become idle:\n" << board.sim->out();
  double longest = 0;
  const int count = taps(run.taps);
  for (int i = 0; i < count; ++i) {
    const bool on = i % 2 == 0;
    const std::string path = on ? "/?effect=1" : "/?effect=2";
    SCOPED_TRACE("tap " + std::to_string(i + 1) + ": " + path);
    if (run.style == Style::kNewTabs) chromium.new_tab();
    const size_t mark = board.sim->out().size();
    const double tapped = e2e::read_fresh_board_state(board.web_port).virtual_time_s;
    const double until = tapped + kPageWithin;
    const bool loaded = chromium.load("http://127.0.0.1:" + std::to_string(board.port) + path, [&] {
      const e2e::BoardState s = e2e::read_board_state(board.web_port);
      return !s.valid || s.virtual_time_s >= until;
    });
    ASSERT_TRUE(loaded) << "the page did not load (" << chromium.error() << "); the console from the tap on:\n"
                        << board.sim->out().substr(mark) << board.sim->err();
    longest = std::max(longest, e2e::read_fresh_board_state(board.web_port).virtual_time_s - tapped);
    EXPECT_EQ(chromium.text(), on ? "LED on Nucleo ON" : "LED on Nucleo OFF") << chromium.error();
    EXPECT_EQ(e2e::read_fresh_board_state(board.web_port).led, on);
  }
  EXPECT_EQ(board.sim->err().find("refused"), std::string::npos) << board.sim->err();
  std::printf("%s: %d taps at --speed %s, the longest from a tap to its page %.1f s of virtual time\n", run.name, count,
              speed().c_str(), longest);
}

INSTANTIATE_TEST_SUITE_P(Styles, QuickTaps,
                         ::testing::Values(TapRun{"OneLongLivedTab", Style::kOneTab, 8},
                                           TapRun{"EachInANewTab", Style::kNewTabs, 5},
                                           TapRun{"PhoneProfile", Style::kPhone, 6}),
                         [](const ::testing::TestParamInfo<TapRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::browser

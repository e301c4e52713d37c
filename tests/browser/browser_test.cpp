// A real browser against the firmware image on the virtual board: a person taps the lamp's two
// bookmarks in turn, each once the answer to the one before has come.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "browser/chromium.h"
#include "e2e/sim_process.h"

namespace sim::browser {
namespace {

using e2e::read_board_state;

// The firmware answers about 2 to 3 s of virtual time after a request; a page that has not loaded in
// 10 s never will.
constexpr double kPageWithin = 10.0;
constexpr std::chrono::seconds kRenderWithin{15};

// Each round is a new board and a new browser: both start at once, and the round taps "LED on"
// and then "LED off". The window phase at which a request meets the firmware differs from round
// to round, which is what the rounds are for; five of them make the ten page loads.
class BookmarkTaps : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    board = std::make_unique<e2e::BoardRun>(e2e::kArmImage);
    ASSERT_EQ(board->error(), "");
    chromium = std::make_unique<Chromium>();  // starts while the firmware brings the module up
    ASSERT_EQ(chromium->error(), "");
  }

  // Loads the page, giving up after kPageWithin of the board's virtual time and kRenderWithin of
  // wall time both: the board runs many times faster than real time, and a browser on a busy
  // machine may take longer than the board's 10 s to show an answer that has come.
  bool load(const std::string& path) {
    const double until = e2e::read_fresh_board_state(board->web_port).virtual_time_s + kPageWithin;
    const auto wall_until = std::chrono::steady_clock::now() + kRenderWithin;
    return chromium->load("http://127.0.0.1:" + std::to_string(board->port) + path, [&] {
      const e2e::BoardState s = read_board_state(board->web_port);
      return !s.valid || (s.virtual_time_s >= until && std::chrono::steady_clock::now() >= wall_until);
    });
  }

  std::unique_ptr<e2e::BoardRun> board;
  std::unique_ptr<Chromium> chromium;
};

TEST_P(BookmarkTaps, EachPageShowsTheAnswerAndLd2Follows) {
  struct Tap {
    const char* path;
    const char* page;  // the page's text, as the browser shows it
    bool led;
  };
  const Tap taps[] = {{"/?effect=1", "LED on Nucleo ON", true}, {"/?effect=2", "LED on Nucleo OFF", false}};
  for (const Tap& tap : taps) {
    SCOPED_TRACE(tap.path);
    ASSERT_TRUE(board->wait_until_idle()) << "the firmware did not become idle:\n" << board->sim->out();
    const size_t mark = board->sim->out().size();
    const bool loaded = load(tap.path);
    const std::string console = board->sim->out().substr(mark);
    EXPECT_TRUE(loaded) << "the page did not load within " << kPageWithin
                        << " s of virtual time; the console from the request on:\n"
                        << console;
    EXPECT_EQ(chromium->text(), tap.page) << chromium->error();
    EXPECT_EQ(e2e::read_fresh_board_state(board->web_port).led, tap.led) << "LD2 after " << tap.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, BookmarkTaps, ::testing::Range(1, 6), [](const ::testing::TestParamInfo<int>& info) {
  return "Round" + std::to_string(info.param);
});

}  // namespace
}  // namespace sim::browser

// The status screen of the running firmware, as a viewer sees it, against golden images: after
// start-up, after an effect=1 request, and after an invalid request that follows it; on both
// back ends, against the same images.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/backends.h"  // before the firmware's headers, as display_test_support.h says
#include "common/rig_checks.h"
#include "display_test_support.h"

namespace display_test {
namespace {

using sim::milliseconds;
using sim::seconds;
using sim::test::kSumEnd;

// The whole board as netlamp-sim has it (the shared rig): module on USART1, panel on SPI1, the
// firmware's main on the back end of the parameter.
class StatusScreen : public ::testing::TestWithParam<sim::test::Kind> {
 protected:
  void TearDown() override { EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text(); }

  const std::string& console() { return rig.console(); }
  void start_up() { sim::test::bring_up(rig); }  // "WiFi module ready!" is on the screen after it
  // A client on link 0 sends `request` right after a receive window has opened and closes once
  // it has `expect` bytes; returns when the firmware has logged the response.
  void request(const std::string& request, size_t expect) {
    const size_t from = sim::test::align_to_window(rig);  // a one-byte burst marks a fresh window
    ASSERT_EQ(module.connect(), 0);
    ASSERT_TRUE(module.client_send(0, request));
    ASSERT_TRUE(rig.run_until([&] { return module.client_received(0).size() >= expect; }, seconds(8)))
        << "no response; console:\n"
        << console().substr(from);
    module.client_close(0);
    ASSERT_NE(rig.wait_console(kSumEnd, seconds(4), from), sim::test::Rig::npos);
  }
  // The windows opened since command `from` of the panel's log, as (x0, y0) pairs.
  std::vector<std::pair<int, int>> windows_since(size_t from) {
    std::vector<std::pair<int, int>> out;
    const auto& cmds = panel.commands();
    for (size_t i = from; i + 1 < cmds.size(); ++i) {
      if (cmds[i].code != 0x2A || cmds[i + 1].code != 0x2B) continue;
      out.emplace_back((cmds[i].args[0] << 8) | cmds[i].args[1], (cmds[i + 1].args[0] << 8) | cmds[i + 1].args[1]);
    }
    return out;
  }

  sim::test::Rig rig{GetParam()};
  sim::Board& board = rig.board;
  sim::Esp8266& module = rig.module;
  sim::St7789& panel = rig.panel;
};

// When the console's byte at `text`'s first occurrence from `from` on was sent.
sim::Duration console_time(sim::Board& board, std::string_view text, size_t from) {
  const size_t at = board.console().text().find(text, from);
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? sim::Duration::max() : board.console().bytes()[at].t;
}

std::vector<std::pair<int, int>> cells(int y, int count) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < count; ++i) out.emplace_back(32 + 6 * i, y);
  return out;
}

TEST_P(StatusScreen, StartUpThenEffectOneThenAnInvalidRequest) {
  start_up();
  EXPECT_TRUE(matches_golden(panel.viewer_image(), "status_after_startup"));
  EXPECT_TRUE(panel.display_on());
  EXPECT_FALSE(panel.sleeping());

  size_t mark = panel.commands().size();
  const size_t console_mark = console().size();
  request("GET /?effect=1 HTTP/1.1\r\nHost: 192.168.4.1\r\n\r\n", 114);
  const sim::Rgb565Image after_on = panel.viewer_image();
  EXPECT_TRUE(matches_golden(after_on, "status_after_effect1"));
  std::vector<std::pair<int, int>> want = cells(80, 25);
  const auto line96 = cells(96, 21);
  want.insert(want.end(), line96.begin(), line96.end());
  EXPECT_EQ(windows_since(mark), want) << "\"Received control via WiFi\", then \"Control received: 1  \"";
  EXPECT_TRUE(board.led().on());

  // Within the outcome: display, console, LED, response.
  const auto& cmds = panel.commands();
  const sim::Duration y80_done = cmds[mark + 3 * 25 - 1].t;  // the last cell's RAMWR
  const sim::Duration y96_start = cmds[mark + 3 * 25].t;
  const sim::Duration y96_done = cmds.back().t;
  const sim::Duration said80 = console_time(board, "Received control via WiFi\r\n", console_mark);
  const sim::Duration said96 = console_time(board, "Control received: 1\r\n", console_mark);
  ASSERT_FALSE(board.led().history().empty());
  const sim::Duration led_on = board.led().history().back().first;
  sim::Duration cipsend = sim::Duration::max();
  for (const auto& c : module.commands()) {
    if (c.text.rfind("AT+CIPSEND=", 0) == 0) cipsend = c.start;
  }
  EXPECT_LT(y80_done, said80);
  EXPECT_LT(said80, y96_start);
  EXPECT_LT(y96_done, said96);
  EXPECT_LT(said96, led_on);
  EXPECT_LT(led_on, cipsend);

  mark = panel.commands().size();
  request("GET / HTTP/1.1\r\nHost: 192.168.4.1\r\n\r\n", 119);
  const sim::Rgb565Image after_invalid = panel.viewer_image();
  EXPECT_TRUE(matches_golden(after_invalid, "status_after_invalid"));
  EXPECT_EQ(windows_since(mark), line96) << "the outcome repaints exactly the 21 cells of the one before";
  // Everything but the y = 96 line is as it was: the y = 80 line stays.
  for (int y = 0; y < 320; ++y) {
    if (y >= 96 && y < 104) continue;
    for (int x = 0; x < 240; ++x) ASSERT_EQ(after_invalid.at(x, y), after_on.at(x, y)) << x << "," << y;
  }
  EXPECT_TRUE(board.led().on()) << "an invalid request leaves LD2 alone";
}

INSTANTIATE_TEST_SUITE_P(Backends, StatusScreen, sim::test::kBothBackends, sim::test::BackendName());

}  // namespace
}  // namespace display_test

// Requests that come while another is served: each is kept and answered in the order it came, on
// its own link, as if it had come alone; one whose client closes before its turn is dropped.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "rig.h"

namespace app_test {
namespace {

// When the second request comes, counted from the end of the first's send command: in that
// command's window (2000 ms), across its end (cut there, completed behind it), in the response's
// window, in the window of the command that closes the link.
struct Phase {
  const char* name;
  int after_send_ms;
};

struct QueueCase {
  Kind kind;
  Phase phase;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.phase.name << " (" << sim::test::name_of(c.kind) << ")"; }

// The order in which the firmware sent its answers: the links of the send commands its summaries
// name in `console`.
std::vector<int> answered_links(const std::string& console) {
  std::vector<int> links;
  for (size_t at = console.find(kSumCmd); at != std::string::npos; at = console.find(kSumCmd, at + 1))
    links.push_back(console[at + kSumCmd.size() + 11] - '0');
  return links;
}

class RequestQueue : public ::testing::TestWithParam<QueueCase> {
 protected:
  void SetUp() override { bring_up(rig); }

  // The end of the latest "AT+CIPSEND=<link>," command the module received, once it has come.
  Duration send_command_end(int link) {
    const std::string prefix = "AT+CIPSEND=" + std::to_string(link) + ",";
    Duration end{0};
    rig.run_until(
        [&] {
          const auto& cmds = rig.module.commands();
          if (cmds.empty() || cmds.back().text.rfind(prefix, 0) != 0) return false;
          end = cmds.back().end;
          return true;
        },
        seconds(3));
    return end;
  }

  Rig rig{GetParam().kind};
};

TEST_P(RequestQueue, SecondRequestIsAnsweredAfterTheFirstOnItsOwnLink) {
  const size_t mark = align_to_window(rig);
  ASSERT_EQ(rig.module.connect(), 0);
  rig.module.client_send(0, curl_get("/?effect=1"));
  const Duration sent = send_command_end(0);
  ASSERT_GT(sent.count(), 0u) << rig.console().substr(mark);
  rig.run_until([&] { return rig.now() >= sent + milliseconds(GetParam().phase.after_send_ms); }, seconds(7));
  // The lowest free link: 1, or 0 again once the firmware has closed the first one (a link
  // taken again starts with nothing received).
  const std::string first_answer = rig.module.client_received(0);
  const int second = rig.module.connect();
  ASSERT_GE(second, 0);
  rig.module.client_send(second, chromium_get("/?effect=2"));
  const std::string want = http_response("LED on Nucleo OFF");
  ASSERT_TRUE(rig.run_until([&] { return rig.module.client_received(second).size() >= want.size(); }, seconds(20)))
      << rig.console().substr(mark);
  EXPECT_EQ(second == 0 ? first_answer : rig.module.client_received(0), http_response("LED on Nucleo ON"));
  EXPECT_EQ(rig.module.client_received(second), want);
  EXPECT_FALSE(rig.board.led().on());
  rig.finish_pass();
  EXPECT_EQ(answered_links(rig.console().substr(mark)), (std::vector<int>{0, second}));
  EXPECT_NE(rig.console().find("connectionID:    " + std::to_string(second) +
                                   " \r\nReceived control via WiFi\r\nControl received: 2\r\n",
                               mark),
            std::string::npos);
  EXPECT_FALSE(rig.module.link_open(0));
  EXPECT_FALSE(rig.module.link_open(1));
  EXPECT_EQ(rig.module_link_overflows(), 0u);
}

// The second client closes its connection while the first is answered: its request is dropped.
TEST_P(RequestQueue, RequestWhoseClientClosesBeforeItsTurnIsDropped) {
  const size_t mark = align_to_window(rig);
  ASSERT_EQ(rig.module.connect(), 0);
  rig.module.client_send(0, curl_get("/?effect=1"));
  const Duration sent = send_command_end(0);
  rig.run_until([&] { return rig.now() >= sent + milliseconds(GetParam().phase.after_send_ms); }, seconds(7));
  const std::string first_answer = rig.module.client_received(0);
  const int second = rig.module.connect();
  ASSERT_GE(second, 0);
  rig.module.client_send(second, curl_get("/?effect=2"));
  rig.run_for(milliseconds(300));
  rig.module.client_close(second);
  rig.finish_pass();
  const size_t next = align_to_window(rig);  // the loop is idle again: nothing else was due
  EXPECT_EQ(answered_links(rig.console().substr(mark)), (std::vector<int>{0}));
  EXPECT_EQ(second == 0 ? first_answer : rig.module.client_received(0), http_response("LED on Nucleo ON"));
  if (second != 0) {
    EXPECT_EQ(rig.module.client_received(second), "");
  }
  EXPECT_TRUE(rig.board.led().on());
  EXPECT_GT(next, mark);
}

std::vector<QueueCase> queue_cases() {
  const Phase phases[] = {{"InTheSendCommandsWindow", 500},
                          {"CutByTheSendCommandsWindowEnd", 1960},
                          {"InTheResponsesWindow", 2900},
                          {"InTheClosingCommandsWindow", 5000}};
  std::vector<QueueCase> out;
  for (Kind kind : {Kind::kHost, Kind::kArm})
    for (const Phase& p : phases) out.push_back({kind, p});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Phases, RequestQueue, ::testing::ValuesIn(queue_cases()),
                         [](const ::testing::TestParamInfo<QueueCase>& info) {
                           return std::string(info.param.phase.name) + sim::test::name_of(info.param.kind);
                         });

// Several notices in one burst: every one answered, in the order of the burst.
class BurstOfNotices : public ::testing::TestWithParam<std::tuple<Kind, int>> {
 protected:
  void SetUp() override { bring_up(rig); }
  Rig rig{std::get<0>(GetParam())};
};

TEST_P(BurstOfNotices, EachIsAnsweredInTurn) {
  const int count = std::get<1>(GetParam());
  const size_t mark = align_to_window(rig);
  std::string burst;
  for (int link = 0; link < count; ++link) {
    ASSERT_EQ(rig.module.connect(), link);
    const std::string request = curl_get(link % 2 == 0 ? "/?effect=1" : "/?effect=2");
    burst += "\r\n+IPD," + std::to_string(link) + "," + std::to_string(request.size()) + ":" + request;
  }
  rig.run_for(milliseconds(30));  // the connect notices
  rig.module.inject(burst);       // as the module passes requests that came at once
  const int last = count - 1;
  ASSERT_TRUE(rig.run_until([&] { return !rig.module.client_received(last).empty(); }, seconds(8 * count)))
      << rig.console().substr(mark);
  for (int link = 0; link < count; ++link) {
    EXPECT_EQ(rig.module.client_received(link), http_response(link % 2 == 0 ? "LED on Nucleo ON" : "LED on Nucleo OFF"))
        << "link " << link;
  }
  EXPECT_EQ(rig.board.led().on(), last % 2 == 0);
  rig.finish_pass();
  std::vector<int> expected;
  for (int link = 0; link < count; ++link) expected.push_back(link);
  EXPECT_EQ(answered_links(rig.console().substr(mark)), expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, BurstOfNotices,
                         ::testing::Combine(::testing::Values(Kind::kHost, Kind::kArm), ::testing::Values(2, 5)),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, int>>& info) {
                           return std::to_string(std::get<1>(info.param)) + "Notices" +
                                  sim::test::name_of(std::get<0>(info.param));
                         });

}  // namespace
}  // namespace app_test

// Module bring-up: the six commands, their pace, their echo, and a missing module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig.h"

namespace app_test {
namespace {

const std::vector<std::string> kBringUp = {"AT\r\n",       "AT+RST\r\n",      "AT+CWMODE=2\r\n",
                                           "AT+CIFSR\r\n", "AT+CIPMUX=1\r\n", "AT+CIPSERVER=1,80\r\n"};

// Splits the console into what stood between each START and END banner of a command exchange.
std::vector<std::string> echoed_answers(const std::string& console) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t start = console.find(kCmdStart, at);
    if (start == std::string::npos) break;
    const size_t end = console.find(kCmdEnd, start);
    if (end == std::string::npos) break;
    out.push_back(console.substr(start + kCmdStart.size(), end - start - kCmdStart.size()));
    at = end + kCmdEnd.size();
  }
  return out;
}

// On either back end, the firmware's main from reset.
class BringUp : public ::testing::TestWithParam<Kind> {};

TEST_P(BringUp, SendsTheSixCommandsAboutThreeSecondsApartAndEchoesTheAnswers) {
  Rig rig(GetParam());
  bring_up(rig);
  const auto& cmds = rig.module.commands();
  ASSERT_EQ(cmds.size(), 6u) << rig.console();
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(cmds[i].text, kBringUp[i]);
    // 10 bit times a character at 9600 baud: the command arrived back to back.
    EXPECT_NEAR(sim::to_ms(cmds[i].end - cmds[i].start), (kBringUp[i].size() - 1) * 1000.0 / 960, 0.05);
    if (i > 0) {
      // Receive window (2000 ms), echo at 115200 baud, pause (1000 ms), next command's first byte.
      const double gap = sim::to_ms(cmds[i].start - cmds[i - 1].end);
      EXPECT_GT(gap, 3000.0) << kBringUp[i];
      EXPECT_LT(gap, 3030.0) << kBringUp[i];
    }
  }
  const auto answers = echoed_answers(rig.console());
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(rig.console().find(kCmdStart), 0u);  // main itself writes nothing during start-up
  EXPECT_EQ(answers[0], "AT\r\n\r\nOK\r\n");
  EXPECT_EQ(answers[1].substr(0, 14), "AT+RST\r\n\r\nOK\r\n");
  EXPECT_EQ(answers[1].substr(answers[1].size() - 9), "\r\nready\r\n");
  EXPECT_EQ(answers[2], "AT+CWMODE=2\r\n\r\nOK\r\n");
  EXPECT_EQ(answers[3], "AT+CIFSR\r\n+CIFSR:APIP,\"192.168.4.1\"\r\n+CIFSR:APMAC,\"1a:fe:34:9e:5c:21\"\r\n\r\nOK\r\n");
  EXPECT_EQ(answers[4], "AT+CIPMUX=1\r\n\r\nOK\r\n");
  EXPECT_EQ(answers[5], "AT+CIPSERVER=1,80\r\n\r\nOK\r\n");
  EXPECT_TRUE(rig.module.server_listening());
  EXPECT_TRUE(rig.module.multiple_connections());
  EXPECT_FALSE(rig.board.led().on());
  EXPECT_TRUE(rig.board.guest_log().empty()) << rig.board.guest_log().text();
}

TEST_P(BringUp, WithoutAModuleShowsSixPairsOfEmptyBannersThenSilence) {
  Rig rig(GetParam(), /*with_module=*/false);
  rig.run_for(seconds(25));
  // Six seconds of empty windows after the bring-up: the receive sleeps, and is no endless loop.
  EXPECT_FALSE(rig.cpu().halted()) << rig.cpu().halt().text;
  std::string six;
  for (int i = 0; i < 6; ++i) six += std::string(kCmdStart) + std::string(kCmdEnd);
  EXPECT_EQ(rig.console(), six);
  // The START banners' first bytes, about 3 s apart (the next command's transmission included).
  std::vector<Duration> starts;
  const auto& bytes = rig.board.console().bytes();
  for (size_t at = 0; (at = rig.console().find(kCmdStart, at)) != std::string::npos; at += kCmdStart.size())
    starts.push_back(bytes[at].t);
  ASSERT_EQ(starts.size(), 6u);
  for (size_t i = 1; i < starts.size(); ++i) {
    const double gap = sim::to_ms(starts[i] - starts[i - 1]);
    EXPECT_GT(gap, 3000.0);
    EXPECT_LT(gap, 3040.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, BringUp, sim::test::kBothBackends, sim::test::BackendName());

// A test entry around the bring-up alone: host back end only, since it calls the firmware's
// functions itself.
TEST(BringUpFunction, WithoutAModuleReturnsAfterAbout18Seconds) {
  Duration begin{0}, end{0};
  sim::Board* board = nullptr;
  Rig rig(
      [&] {
        init_links();
        begin = board->clock().now();
        wifi_esp8266_init();
        end = board->clock().now();
      },
      /*with_module=*/false);
  board = &rig.board;
  ASSERT_TRUE(rig.run_until([&] { return rig.cpu().halted(); }, seconds(30)));
  EXPECT_EQ(rig.cpu().halt().reason, sim::Halt::Reason::kReturned) << rig.cpu().halt().text;
  // Six windows of 2000-2001 ms, six pauses of 1000-1001 ms, 67 bytes at 9600 baud, 12 banners.
  const double took = sim::to_seconds(end - begin);
  EXPECT_GT(took, 18.07);
  EXPECT_LT(took, 18.2);
}

}  // namespace
}  // namespace app_test

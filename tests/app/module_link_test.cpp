// The buffered module link on the real firmware: what the module sends while the firmware is busy
// elsewhere (console output, drawing, the bring-up's pauses) reaches the next receive whole, a
// transmit is not cut by traffic, a ring that overflows behaves as the UART's overrun did and is
// counted, and two clients in one window each get what their own request asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "rig.h"

namespace app_test {
namespace {

class ModuleLink : public ::testing::TestWithParam<Kind> {
 protected:
  // Position of the n-th (from 1) START banner of a command exchange, or npos.
  size_t block(int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      at = rig.wait_console(kCmdStart, seconds(4), i == 0 ? 0 : at + 1);
      if (at == std::string::npos) return at;
    }
    return at;
  }
  Rig rig{GetParam()};
};

// 22 bytes sent just after the first bring-up command's echo arrive during the 1 s pause; the
// second command's window gets them first, and its command went out whole.
TEST_P(ModuleLink, BytesDuringABringUpPauseReachTheNextWindow) {
  const std::string text = "sent during the pause\n";
  const size_t first_end = rig.wait_console(kCmdEnd, seconds(4));
  ASSERT_NE(first_end, std::string::npos);
  const Duration sent = rig.now();
  rig.module.inject(text);
  const size_t second = block(2);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(rig.wait_console(kCmdEnd, seconds(4), second), std::string::npos);
  // All of it arrived in the pause: the window only opens after AT+RST has gone out.
  ASSERT_GE(rig.module.commands().size(), 2u);
  EXPECT_LT(sent + milliseconds(25), rig.module.commands()[1].start);
  EXPECT_EQ(rig.console().substr(second + kCmdStart.size(), text.size()), text);
  EXPECT_EQ(rig.module.commands()[1].text, "AT+RST\r\n");
  EXPECT_EQ(rig.module_link_overflows(), 0u);
}

// More than the ring holds arrives in a pause: the ring keeps its first 256 bytes, the rest is
// lost and counted, and the next receive ends as soon as it has taken what the ring held.
TEST_P(ModuleLink, OverflowingTheRingEndsTheNextReceiveEarlyAndIsCounted) {
  std::string kept;
  for (int i = 0; i < 512; ++i) kept += static_cast<char>('a' + i % 26);
  const std::string lost(144, '#');
  ASSERT_NE(rig.wait_console(kCmdEnd, seconds(4)), std::string::npos);
  rig.module.inject(kept + lost);  // 656 bytes, 683 ms: all within the pause
  const size_t second = block(2);
  ASSERT_NE(second, std::string::npos);
  const size_t end = rig.wait_console(kCmdEnd, seconds(4), second);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(rig.console().substr(second + kCmdStart.size(), end - second - kCmdStart.size()), kept);
  EXPECT_EQ(rig.module_link_overflows(), 144u);
  // The receive ended right after the command went out, not after its 2 s window.
  ASSERT_GE(rig.module.commands().size(), 2u);
  EXPECT_LT(rig.console_time(second + 1), rig.module.commands()[1].end + milliseconds(20));
  // The module's answer to that command reaches the following window; the lost bytes never show.
  ASSERT_NE(rig.wait_console("AT+RST\r\n\r\nOK", seconds(5), end), std::string::npos);
  bring_up(rig);
  EXPECT_EQ(rig.console().find('#'), std::string::npos);
  EXPECT_TRUE(rig.module.server_listening());
}

// Bytes that arrive while the loop writes its console lines, draws the status lines and sends
// AT+CIPSEND all reach the send command's window; the command and the response go out whole.
TEST_P(ModuleLink, BytesDuringConsoleOutputAndDrawingReachTheNextReceive) {
  bring_up(rig);
  const size_t mark = align_to_window(rig);
  ASSERT_EQ(rig.module.connect(), 0);
  rig.module.client_send(0, curl_get("/?effect=1"));
  const size_t cid = rig.wait_console("connectionID:    0 \r\n", seconds(2), mark);
  ASSERT_NE(cid, std::string::npos);
  const Duration from = rig.now();
  const std::string text = "sent while it draws and logs";
  rig.module.inject(text);
  ASSERT_TRUE(rig.run_until([&] { return rig.module.client_received(0).size() >= 114; }, seconds(6)));
  EXPECT_EQ(rig.module.client_received(0), http_response("LED on Nucleo ON"));
  const size_t window = rig.console().find(kCmdStart, cid);
  ASSERT_NE(window, std::string::npos);
  EXPECT_EQ(rig.console().substr(window + kCmdStart.size(), text.size()), text);
  EXPECT_EQ(rig.module.commands().back().text, "AT+CIPSEND=0,114\r\n");
  // The bytes did arrive during console output and drawing (29 ms at the module's pace).
  const Duration to = from + milliseconds(30);
  const auto& bytes = rig.board.console().bytes();
  EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [&](const auto& b) { return b.t > from && b.t < to; }));
  bool drawn = false;
  for (const auto& tr : rig.panel.transactions())
    for (const auto& f : tr.frames) drawn = drawn || (f.t > from && f.t < to);
  EXPECT_TRUE(drawn) << "no drawing while the bytes arrived";
  EXPECT_EQ(rig.module_link_overflows(), 0u);
}

// A request of 3000 bytes runs on for seconds after it is dispatched. Its rest no longer cuts
// the send command or the response ("AT" and "HT" stubs at the module): the client gets them.
TEST_P(ModuleLink, TransmitIsNotCutByTrafficArrivingMeanwhile) {
  bring_up(rig);
  const size_t commands = rig.module.commands().size();
  std::string request = "GET /?effect=1 HTTP/1.1\r\nHost: 192.168.4.1\r\nX-Padding: ";
  request += std::string(3000 - request.size() - 4, 'p') + "\r\n\r\n";
  align_to_window(rig);
  ASSERT_EQ(rig.module.connect(), 0);
  rig.module.client_send(0, request);
  ASSERT_TRUE(rig.run_until([&] { return rig.module.client_received(0).size() >= 114; }, seconds(9))) << rig.console();
  EXPECT_EQ(rig.module.client_received(0), http_response("LED on Nucleo ON"));
  EXPECT_TRUE(rig.board.led().on());
  ASSERT_EQ(rig.module.commands().size(), commands + 1);
  EXPECT_EQ(rig.module.commands().back().text, "AT+CIPSEND=0,114\r\n");
  EXPECT_EQ(rig.module_link_overflows(), 0u);
}

// Two clients whose requests come in one window: each gets the answer to its own request, in the
// order the requests came, and LD2 ends as the later one asked.
TEST_P(ModuleLink, TwoClientsEachGetWhatTheirOwnRequestAskedInTurn) {
  bring_up(rig);
  size_t mark = align_to_window(rig);
  ASSERT_EQ(rig.module.connect(), 0);
  ASSERT_EQ(rig.module.connect(), 1);
  rig.module.client_send(0, curl_get("/favicon.ico"));
  rig.module.client_send(1, curl_get("/?effect=1"));
  ASSERT_TRUE(rig.run_until([&] { return rig.module.client_received(0).size() >= 119; }, seconds(8)));
  EXPECT_EQ(rig.module.client_received(0), http_response("Received invalid ctrl"));
  EXPECT_FALSE(rig.board.led().on());
  EXPECT_EQ(rig.module.client_received(1), "");
  ASSERT_TRUE(rig.run_until([&] { return rig.module.client_received(1).size() >= 114; }, seconds(10)));
  EXPECT_EQ(rig.module.client_received(1), http_response("LED on Nucleo ON"));
  EXPECT_TRUE(rig.board.led().on());
  ASSERT_NE(rig.wait_console("connectionID:    1 \r\nReceived control via WiFi\r\n", seconds(1), mark),
            std::string::npos);

  mark = align_to_window(rig);
  const Duration opened = rig.console_time(mark);
  rig.run_until([&] { return rig.now() >= opened + milliseconds(700); }, seconds(1));
  ASSERT_EQ(rig.module.connect(), 0);
  ASSERT_EQ(rig.module.connect(), 1);
  rig.module.client_send(0, chromium_get("/?effect=1"));
  rig.module.client_send(1, curl_get("/?effect=2"));
  ASSERT_TRUE(rig.run_until([&] { return rig.module.client_received(0).size() >= 114; }, seconds(8)));
  EXPECT_EQ(rig.module.client_received(0), http_response("LED on Nucleo ON"));
  EXPECT_EQ(rig.module.client_received(1), "");
  ASSERT_TRUE(rig.run_until([&] { return rig.module.client_received(1).size() >= 115; }, seconds(10)));
  EXPECT_EQ(rig.module.client_received(1), http_response("LED on Nucleo OFF"));
  EXPECT_FALSE(rig.board.led().on());
}

INSTANTIATE_TEST_SUITE_P(Backends, ModuleLink, sim::test::kBothBackends, sim::test::BackendName());

}  // namespace
}  // namespace app_test

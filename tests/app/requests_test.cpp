// Requests from clients of the module's server, end to end: LED, console, responses, links.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rig.h"

namespace app_test {
namespace {

// What a desktop browser sends for the lamp's page.
std::string browser_get(const std::string& path) {
  return "GET " + path +
         " HTTP/1.1\r\nHost: 192.168.4.1\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) "
         "Gecko/20100101 Firefox/128.0\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
         "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n"
         "Upgrade-Insecure-Requests: 1\r\n\r\n";
}

std::string cid(int id) {
  char line[32];
  std::snprintf(line, sizeof line, "connectionID: %4d \r\n", id);
  return line;
}

// Everything the console shows for one answered request on `link` whose client closes as soon
// as it has the response (as curl and browsers do after "Connection: close").
std::string answered(int id, const std::string& outcome, int link, const std::string& content) {
  const std::string response = http_response(content);
  const std::string cmd = "AT+CIPSEND=" + std::to_string(link) + "," + std::to_string(response.size()) + "\r\n";
  return cid(id) + outcome + std::string(kCmdStart) + cmd + "\r\nOK\r\n> " + std::string(kCmdEnd) +
         std::string(kCmdStart) + "\r\nRecv " + std::to_string(response.size()) + " bytes\r\n\r\nSEND OK\r\n" +
         std::to_string(link) + ",CLOSED\r\n" + std::string(kCmdEnd) + std::string(kSumCmd) + cmd +
         std::string(kSumResponse) + response + std::string(kSumEnd);
}

class Requests : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { bring_up(rig); }
  // A client connects, sends, and closes once the whole response is in; returns what it got.
  std::string request(int link, const std::string& bytes, size_t expect) {
    rig.module.client_send(link, bytes);
    rig.run_until([&] { return rig.module.client_received(link).size() >= expect; }, seconds(8));
    rig.module.client_close(link);
    EXPECT_NE(rig.wait_console(kSumEnd, seconds(4), mark), std::string::npos);
    return rig.module.client_received(link);
  }
  Rig rig{GetParam()};
  size_t mark = 0;
};

TEST_P(Requests, BrowserGetSwitchesTheLedAndGetsTheResponse) {
  struct Case {
    const char* path;
    const char* outcome;  // console lines after the connectionID line
    const char* content;
    bool led;
  };
  const Case cases[] = {
      {"/?effect=1", "Received control via WiFi\r\nControl received: 1\r\n", "LED on Nucleo ON", true},
      {"/?effect=2", "Received control via WiFi\r\nControl received: 2\r\n", "LED on Nucleo OFF", false},
      {"/", "Received invalid ctrl\r\n", "Received invalid ctrl", false},
      {"/?effect=1", "Received control via WiFi\r\nControl received: 1\r\n", "LED on Nucleo ON", true},
      {"/?effect=9", "Received control via WiFi\r\nReceived invalid ctrl\r\n", "Received invalid ctrl", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    mark = align_to_window(rig);
    const std::string response = http_response(c.content);
    ASSERT_EQ(rig.module.connect(), 0);
    EXPECT_EQ(request(0, browser_get(c.path), response.size()), response);
    EXPECT_EQ(rig.board.led().on(), c.led);
    EXPECT_EQ(rig.console().substr(mark), answered(0, c.outcome, 0, c.content));
  }
  EXPECT_EQ(http_response("LED on Nucleo ON").size(), 114u);
  EXPECT_EQ(http_response("LED on Nucleo OFF").size(), 115u);
  EXPECT_EQ(http_response("Received invalid ctrl").size(), 119u);
  EXPECT_TRUE(rig.board.guest_log().empty()) << rig.board.guest_log().text();
}

// Within an outcome: display, then console, then LED, then the response.
TEST_P(Requests, OutcomeGoesToDisplayConsoleLedAndResponseInThatOrder) {
  struct Stamp {
    Duration t;
    uint64_t spi_frames;
  };
  std::vector<Stamp> stamps;  // one per console byte
  rig.board.console().on_byte([&](uint8_t) { stamps.push_back({rig.now(), rig.board.spi1().frames()}); });
  const size_t base = rig.console().size();
  mark = align_to_window(rig);
  rig.module.connect();
  request(0, browser_get("/?effect=1"), 114);
  const std::string& c = rig.console();
  const size_t via = c.find("Received control via WiFi\r\n", mark);
  const size_t ctrl = c.find("Control received: 1\r\n", mark);
  ASSERT_NE(via, std::string::npos);
  ASSERT_NE(ctrl, std::string::npos);
  const auto stamp = [&](size_t at) { return stamps.at(at - base); };
  // y = 80 drawn before its console line, y = 96 between the two lines.
  EXPECT_GT(stamp(via).spi_frames, stamp(mark - 1).spi_frames);
  EXPECT_GT(stamp(ctrl).spi_frames, stamp(via + 26).spi_frames);
  const auto& led = rig.board.led().history();
  ASSERT_FALSE(led.empty());
  EXPECT_TRUE(led.back().second);
  EXPECT_GT(led.back().first, stamp(ctrl + 20).t);
  const auto& cmds = rig.module.commands();
  ASSERT_EQ(cmds.back().text, "AT+CIPSEND=0,114\r\n");
  EXPECT_GT(cmds.back().start, led.back().first);
}

// The response goes to the link of the request's "+IPD," notice; the console line keeps the
// first byte's ID.
TEST_P(Requests, ResponseGoesToTheLinkOfTheIpdNotice) {
  // Connection announced in a window of its own: the request's burst begins with CR LF.
  mark = align_to_window(rig);
  ASSERT_EQ(rig.module.connect(), 0);
  ASSERT_NE(rig.wait_console(cid(0), seconds(2), mark), std::string::npos);
  mark = align_to_window(rig);
  EXPECT_EQ(request(0, browser_get("/?effect=1"), 114), http_response("LED on Nucleo ON"));
  EXPECT_EQ(rig.console().substr(mark, cid(-35).size()), cid(-35));
  EXPECT_TRUE(rig.board.led().on());

  // Another link's CLOSED comes first in the burst.
  mark = align_to_window(rig);
  ASSERT_EQ(rig.module.connect(), 0);
  ASSERT_EQ(rig.module.connect(), 1);
  ASSERT_NE(rig.wait_console(cid(0), seconds(2), mark), std::string::npos);
  mark = align_to_window(rig);
  rig.module.client_close(1);
  EXPECT_EQ(request(0, browser_get("/?effect=2"), 115), http_response("LED on Nucleo OFF"));
  EXPECT_EQ(rig.console().substr(mark, cid(1).size()), cid(1));
  EXPECT_FALSE(rig.board.led().on());
  EXPECT_EQ(rig.module.client_received(1), "");
}

// A request that arrives while a response is being sent is echoed in the sender's window (the
// "%" in it reaches the console as it is), kept, and served once the first is done, with a
// connectionID line of its own link.
TEST_P(Requests, RequestDuringAResponseIsEchoedThenServedAfterIt) {
  mark = align_to_window(rig);
  ASSERT_EQ(rig.module.connect(), 0);
  rig.module.client_send(0, browser_get("/?effect=1"));
  // Into the send command's window, not into console output.
  ASSERT_TRUE(rig.run_until([&] { return rig.module.commands().size() == 7; }, seconds(3)));
  rig.run_for(milliseconds(50));
  ASSERT_EQ(rig.module.connect(), 1);
  const std::string second = "GET /?effect=2&note=100%25%s%d% HTTP/1.1\r\n\r\n";
  rig.module.client_send(1, second);
  ASSERT_TRUE(
      rig.run_until([&] { return rig.module.client_received(1).size() > 0 && !rig.module.link_open(1); }, seconds(16)))
      << rig.console().substr(mark);
  const std::string tail = rig.console().substr(mark);
  EXPECT_NE(tail.find("1,CONNECT\r\n\r\n+IPD,1," + std::to_string(second.size()) + ":" + second), std::string::npos)
      << tail;
  const size_t first_summary = tail.find(kSumEnd);
  const size_t second_pass = tail.find("connectionID:    1 \r\nReceived control via WiFi\r\nControl received: 2\r\n");
  ASSERT_NE(second_pass, std::string::npos) << tail;
  EXPECT_LT(first_summary, second_pass);
  EXPECT_FALSE(rig.board.led().on());
  EXPECT_EQ(rig.module.client_received(0), http_response("LED on Nucleo ON"));
  EXPECT_EQ(rig.module.client_received(1), http_response("LED on Nucleo OFF"));
}

INSTANTIATE_TEST_SUITE_P(Backends, Requests, sim::test::kBothBackends, sim::test::BackendName());

}  // namespace
}  // namespace app_test

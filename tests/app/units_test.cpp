// The console, the transport and the response sender called one by one from a test entry.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/serial_recorder.h"
#include "rig.h"
#include "sim/core/serial.h"

namespace app_test {
namespace {

constexpr std::string_view kRxStart = "\r\n<-------- START received data from WiFi -------->\r\n";
constexpr std::string_view kRxEnd = "\r\n>-------- END received data from WiFi --------<\r\n";

// Stands in for the module: takes what the MCU sends, answers nothing by itself.
using Line = sim::test::SerialRecorder;

// A test entry: start-up of the links, then each step with what it left behind.
struct Step {
  std::function<void()> call;
  std::string console;
  std::string line;  // what the MCU sent to the module meanwhile
  Duration took{0};
};

class Units : public ::testing::Test {
 protected:
  Units()
      : rig(
            [this] {
              init_links();
              for (Step& s : steps) {
                const size_t c = rig.console().size(), l = line.text().size();
                const Duration t0 = rig.now();
                s.call();
                s.took = rig.now() - t0;
                s.line = line.text().substr(l);
                s.console = rig.console().substr(c);
              }
            },
            /*with_module=*/false),
        module_side(rig.board.clock(), 9600.0) {
    rig.board.attach_module(&line);
    module_side.connect(&rig.board.usart1());
  }
  void run_steps() {
    ASSERT_TRUE(rig.run_until([&] { return rig.cpu().halted(); }, seconds(120)));
    ASSERT_EQ(rig.cpu().halt().reason, sim::Halt::Reason::kReturned) << rig.cpu().halt().text;
  }
  // Bytes from the module, starting `delay` after now (from the firmware's thread).
  void module_sends(std::string bytes, Duration delay) {
    rig.board.clock().schedule_in(delay, [this, bytes] { module_side.send(bytes.data(), bytes.size()); });
  }

  Line line;
  std::vector<Step> steps;
  Rig rig;
  sim::SerialTransmitter module_side;
};

TEST_F(Units, ConsoleSendsEachTextWholeUpTo1023Characters) {
  const std::string long_text(1500, 'L');
  const std::string exact(1023, 'E');
  struct Case {
    std::function<void()> call;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {[] { sendToHostPC("%s", "100% sure %d %s\r\n"); }, "100% sure %d %s\r\n"},
      {[] { sendToHostPC("connectionID: %4d \r\n", 0); }, "connectionID:    0 \r\n"},
      {[] { sendToHostPC("connectionID: %4d \r\n", -35); }, "connectionID:  -35 \r\n"},
      {[] { sendToHostPC("connectionID: %4d \r\n", 207); }, "connectionID:  207 \r\n"},
      {[] { sendToHostPC("%d|%d|%3d%%\r\n", INT_MIN, 12345, 7); }, "-2147483648|12345|  7%\r\n"},
      {[exact] { sendToHostPC("%s", exact.c_str()); }, exact},
      {[long_text] { sendToHostPC("%s", long_text.c_str()); }, long_text.substr(0, 1023)},
      {[] { sendToHostPC("%s", "ok\r\n"); }, "ok\r\n"},  // nothing of the longer text behind it
      {[] { sendToHostPC("%s", ""); }, ""},
      // Conversions the formatter does not know: from there on the format as it stands, and no
      // argument read for it or after it.
      {[] { sendToHostPC("n=%u, then %d\r\n", 5u, 7); }, "n=%u, then %d\r\n"},
      {[] { sendToHostPC("%d %ld|%s\r\n", 1, 2L, "x"); }, "1 %ld|%s\r\n"},
      {[] { sendToHostPC("%.*s|%4x|%d\r\n", 2, "abc", 255u, 3); }, "ab|%4x|%d\r\n"},
  };
  for (const Case& c : cases) steps.push_back({c.call, "", "", {}});
  run_steps();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(steps[i].console, cases[i].expect) << "case " << i;
  EXPECT_EQ(rig.board.console().garbled(), 0u);
}

TEST_F(Units, TransportStoresAndEchoesWhatArrivedInItsWindow) {
  // clang-format off
  steps = {
      {[this] {
         module_sends("50%d%s%%\r\n", milliseconds(1));
         readFromWiFi(1000, 1);
       }, "", "", {}},
      {[this] {
         module_sends(std::string("AB\0CD", 5), milliseconds(1));
         readFromWiFi(1000, 1);
         EXPECT_EQ(std::string(reinterpret_cast<char*>(rx_buff_from_WiFi_module), 6), std::string("AB\0CD\0", 6));
       }, "", "", {}},
      {[] {
         readFromWiFi(1000, 0);
         for (uint8_t b : rx_buff_from_WiFi_module) ASSERT_EQ(b, 0);
       }, "", "", {}},
      {[] { sendCommandToWiFi("", 2000, 1); }, "", "", {}},
      {[this] {
         module_sends(std::string(1100, 'z'), milliseconds(6));  // behind the 4-byte command
         sendCommandToWiFi("AT\r\n", 2000, 1);
         EXPECT_EQ(std::memchr(rx_buff_from_WiFi_module, 0, 1024), nullptr);  // full, no zero byte
       }, "", "", {}},
  };
  // clang-format on
  run_steps();
  EXPECT_EQ(steps[0].console, std::string(kRxStart) + "50%d%s%%\r\n" + std::string(kRxEnd));
  EXPECT_EQ(steps[1].console, std::string(kRxStart) + "AB" + std::string(kRxEnd));
  EXPECT_EQ(steps[2].console, "");
  for (int i = 0; i < 3; ++i) {
    // The window runs out after 1000 to 1001 ms; the echo at 115200 baud comes on top.
    const double ms = sim::to_ms(steps[i].took) - (steps[i].console.size() * 10 * 1000.0 / 115200);
    EXPECT_GE(ms, 1000.0) << "step " << i;
    EXPECT_LT(ms, 1001.5) << "step " << i;
  }
  // The full window ends at the 1024th character, long before its time-out; the echo stops at 1023.
  EXPECT_EQ(steps[3].line, "");  // an empty command sends nothing and still waits its window
  EXPECT_EQ(steps[3].console, std::string(kCmdStart) + std::string(kCmdEnd));
  EXPECT_GE(sim::to_ms(steps[3].took), 2000.0);
  EXPECT_EQ(steps[4].line, "AT\r\n");
  EXPECT_EQ(steps[4].console, std::string(kCmdStart) + std::string(1023, 'z') + std::string(kCmdEnd));
  EXPECT_LT(sim::to_ms(steps[4].took), 1300.0);
}

TEST_F(Units, ResponseSenderBuildsCommandAndResponse) {
  struct Case {
    int32_t id;
    std::string content;
    int32_t debug;
    std::string command;   // empty: nothing is sent
    std::string response;  // what follows the command on the line
  };
  const std::string c900(900, 'a'), c950(950, 'b');
  const std::vector<Case> cases = {
      {0, "", 1, "AT+CIPSEND=0,97\r\n", http_response("")},
      {0, "LED on Nucleo ON", 1, "AT+CIPSEND=0,114\r\n", http_response("LED on Nucleo ON")},
      {-35, "LED on Nucleo ON", 1, "AT+CIPSEND=-35,114\r\n", http_response("LED on Nucleo ON")},
      {0, c900, 1, "AT+CIPSEND=0,999\r\n", http_response(c900)},
      {0, c950, 1, "AT+CIPSEND=0,999\r\n", http_response(c950.substr(0, 900))},  // cut to 900
      {-99, "x", 1, "AT+CIPSEND=-99,98\r\n", http_response("x")},
      {999, "x", 1, "AT+CIPSEND=999,98\r\n", http_response("x")},
      {1000, "x", 1, "", ""},  // no such link: nothing is sent
      {-100, "x", 1, "", ""},
      {4, "50% done %d%s", 0, "AT+CIPSEND=4,111\r\n", http_response("50% done %d%s")},
  };
  for (const Case& c : cases) {
    steps.push_back({[&c] {
                       sendHTTPResponse(c.id, c.content.c_str(), c.debug);
                       EXPECT_EQ(std::string(AT_cmd_buff), c.command);
                       EXPECT_EQ(std::string(http_response_buff), c.response);
                     },
                     "",
                     "",
                     {}});
  }
  run_steps();
  const std::string banners = std::string(kCmdStart) + std::string(kCmdEnd);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(steps[i].line, c.command + c.response);
    if (c.command.empty()) {
      EXPECT_EQ(steps[i].console, "");
    } else if (c.debug == 0) {
      EXPECT_EQ(steps[i].console, banners + banners);
    } else {
      EXPECT_EQ(steps[i].console, banners + banners + std::string(kSumCmd) + c.command + std::string(kSumResponse) +
                                      c.response + std::string(kSumEnd));
    }
  }
  EXPECT_EQ(http_response("").size(), 97u);
  EXPECT_EQ(http_response(c900).size(), 999u);
}

}  // namespace
}  // namespace app_test

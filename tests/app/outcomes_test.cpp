// The control loop's outcome for each kind of burst, fed raw from the module's side of the line.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "rig.h"

namespace app_test {
namespace {

using namespace std::string_literals;

std::string cid(int id) {
  char line[32];
  std::snprintf(line, sizeof line, "connectionID: %4d \r\n", id);
  return line;
}

const std::string kVia = "Received control via WiFi\r\n";
const std::string kOne = "Control received: 1\r\n";
const std::string kTwo = "Control received: 2\r\n";
const std::string kInvalid = "Received invalid ctrl\r\n";
const std::string kGet1 = "GET /?effect=1 HTTP/1.1\r\n\r\n";  // 27 bytes
const std::string kGet2 = "GET /?effect=2 HTTP/1.1\r\n\r\n";

enum Led { kUnchanged, kOff, kOn };

struct Row {
  const char* name;
  std::string burst;
  std::string console;  // what the loop itself writes, from the connectionID line on
  Led led;
  std::string command;  // the send command, or empty when no response is due
  std::string content;
};

const std::string kIpd0 = "\r\n+IPD,0,27:";

// The rows of each table ran one after the other on one board; each is now a case of its own on
// a fresh one. Where a row met LD2 on (switched by the rows before it), its case first switches
// it on with an effect=1 request (checked too), so what it shows about LD2 stays the same.
std::vector<Row> kinds_of_burst_and_control() {
  const std::string& ipd0 = kIpd0;
  // clang-format off
  return {
      {"empty burst", "", "", kUnchanged, "", ""},
      {"zero first byte", "\0"s + "0,CONNECT\r\n" + ipd0 + kGet1, "", kUnchanged, "", ""},
      {"connection notice alone", "0,CONNECT\r\n", cid(0), kUnchanged, "", ""},
      {"effect= without +IPD", "2,CLOSED\r\neffect=1\r\n", cid(2), kUnchanged, "", ""},
      {"+IPD without effect=", "0,CONNECT\r\n\r\n+IPD,0,16:GET / HTTP/1.1\r\n", cid(0) + kInvalid, kUnchanged,
       "AT+CIPSEND=0,119\r\n", "Received invalid ctrl"},
      {"digit 3, effect=1", "3,CONNECT\r\n\r\n+IPD,3,27:" + kGet1, cid(3) + kVia + kOne, kOn,
       "AT+CIPSEND=3,114\r\n", "LED on Nucleo ON"},
      {"effect=2", "0,CONNECT\r\n" + ipd0 + kGet2, cid(0) + kVia + kTwo, kOff, "AT+CIPSEND=0,115\r\n",
       "LED on Nucleo OFF"},
      {"effect= as the last text", "1,CONNECT\r\n\r\n+IPD,1,13:GET /?effect=", cid(1) + kVia + kInvalid, kUnchanged,
       "AT+CIPSEND=1,119\r\n", "Received invalid ctrl"},
      {"effect=12", "0,CONNECT\r\n\r\n+IPD,0,28:GET /?effect=12 HTTP/1.1\r\n\r\n", cid(0) + kVia + kOne, kOn,
       "AT+CIPSEND=0,114\r\n", "LED on Nucleo ON"},
      {"effect=1 again", "0,CONNECT\r\n" + ipd0 + kGet1, cid(0) + kVia + kOne, kOn, "AT+CIPSEND=0,114\r\n",
       "LED on Nucleo ON"},
      {"other control", "0,CONNECT\r\n\r\n+IPD,0,14:GET /?effect=x", cid(0) + kVia + kInvalid, kUnchanged,
       "AT+CIPSEND=0,119\r\n", "Received invalid ctrl"},
  };
  // clang-format on
}

// Which link is answered first, and from which part of the burst the control is taken (every
// notice of a burst is served, in order: see RequestQueue).
std::vector<Row> kinds_of_notice_and_link() {
  const std::string& ipd0 = kIpd0;
  // clang-format off
  return {
      {"effect= before +IPD: the notice's data decides", "4,CONNECT\r\neffect=2\r\n\r\n+IPD,4,27:" + kGet1,
       cid(4) + kVia + kOne, kOn, "AT+CIPSEND=4,114\r\n", "LED on Nucleo ON"},
      {"effect= past the notice's data", "0,CONNECT\r\n\r\n+IPD,0,6:GET /?effect=2", cid(0) + kInvalid, kUnchanged,
       "AT+CIPSEND=0,119\r\n", "Received invalid ctrl"},
      {"control past the notice's data", "0,CONNECT\r\n\r\n+IPD,0,13:GET /?effect=2", cid(0) + kVia + kInvalid,
       kUnchanged, "AT+CIPSEND=0,119\r\n", "Received invalid ctrl"},
      {"two requests in one burst: the first served first", "0,CONNECT\r\n" + ipd0 + kGet1 + "1,CONNECT\r\n\r\n+IPD,1,27:" + kGet2,
       cid(0) + kVia + kOne, kOn, "AT+CIPSEND=0,114\r\n", "LED on Nucleo ON"},
      {"two clients: the first notice's link and control first", "0,CONNECT\r\n1,CONNECT\r\n" + ipd0 + kGet2 +
       "\r\n+IPD,1,27:" + kGet1, cid(0) + kVia + kTwo, kOff, "AT+CIPSEND=0,115\r\n", "LED on Nucleo OFF"},
      {"a later notice's effect= is not the first's", "2,CONNECT\r\n\r\n+IPD,2,16:GET / HTTP/1.1\r\n\r\n+IPD,3,27:" + kGet1,
       cid(2) + kInvalid, kUnchanged, "AT+CIPSEND=2,119\r\n", "Received invalid ctrl"},
      {"another link's CLOSED first", "1,CLOSED\r\n" + ipd0 + kGet2, cid(1) + kVia + kTwo, kOff,
       "AT+CIPSEND=0,115\r\n", "LED on Nucleo OFF"},
      {"CR LF first, single-digit notice", "\r\n+IPD,2,27:" + kGet1, cid(-35) + kVia + kOne, kOn,
       "AT+CIPSEND=2,114\r\n", "LED on Nucleo ON"},
      {"CR LF first, no single-digit notice", "\r\n+IPD,12,27:" + kGet2, cid(-35) + kVia + kTwo, kOff,
       "AT+CIPSEND=-35,115\r\n", "LED on Nucleo OFF"},
      {"highest first byte", "\xFF" "\r\n+IPD:" + kGet1, cid(207) + kVia + kOne, kOn, "AT+CIPSEND=207,114\r\n",
       "LED on Nucleo ON"},
      {"lowest first byte", "\x01" "+IPD,77," + kGet1, cid(-47) + kVia + kOne, kOn, "AT+CIPSEND=-47,114\r\n",
       "LED on Nucleo ON"},
  };
  // clang-format on
}

// One row of a table, on one back end, with LD2 as the rows before it left it.
struct Case {
  Kind kind;
  Row row;
  bool led_before;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.row.name << " (" << sim::test::name_of(c.kind) << ")"; }

// Every row of `rows` on both back ends.
std::vector<Case> cases_of(const std::vector<Row>& rows) {
  std::vector<Case> out;
  for (Kind kind : {Kind::kHost, Kind::kArm}) {
    bool led = false;
    for (const Row& row : rows) {
      out.push_back({kind, row, led});
      if (row.led != kUnchanged) led = row.led == kOn;
    }
  }
  return out;
}

// "digit 3, effect=1" -> Digit3Effect1Host.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param.row.name; *c != '\0'; ++c) {
    if (*c == '\'') continue;  // "notice's" -> Notices
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name + sim::test::name_of(info.param.kind);
}

class Outcomes : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { bring_up(rig); }

  // Feeds one burst into a fresh window and checks what the loop made of it.
  void check(const Row& row, bool& led) {
    SCOPED_TRACE(row.name);
    const size_t mark = align_to_window(rig);
    rig.module.inject(row.burst);
    if (row.command.empty()) {
      rig.run_for(milliseconds(2200));
      EXPECT_EQ(rig.console().substr(mark), row.console);
    } else {
      ASSERT_NE(rig.wait_console(kSumEnd, seconds(8), mark), std::string::npos) << rig.console().substr(mark);
      const std::string out = rig.console().substr(mark);
      const std::string summary = std::string(kSumCmd) + row.command + std::string(kSumResponse) +
                                  http_response(row.content) + std::string(kSumEnd);
      EXPECT_EQ(out.substr(0, row.console.size() + kCmdStart.size()), row.console + std::string(kCmdStart));
      ASSERT_GE(out.size(), summary.size());
      EXPECT_EQ(out.substr(out.size() - summary.size()), summary);
      EXPECT_EQ(out.find(kSumEnd), out.size() - kSumEnd.size()) << "more than one response";
    }
    if (row.led != kUnchanged) led = row.led == kOn;
    EXPECT_EQ(rig.board.led().on(), led);
  }

  // The row, after LD2 has been switched on where the rows before it had left it so.
  void run_case() {
    const Case& c = GetParam();
    bool led = false;
    if (c.led_before) {
      check({"LD2 switched on first", "0,CONNECT\r\n" + kIpd0 + kGet1, cid(0) + kVia + kOne, kOn,
             "AT+CIPSEND=0,114\r\n", "LED on Nucleo ON"},
            led);
      if (HasFatalFailure()) return;
    }
    check(c.row, led);
  }

  Rig rig{GetParam().kind};
};

class OutcomesOfNotices : public Outcomes {};

TEST_P(Outcomes, EachKindOfBurstAndControl) { run_case(); }
INSTANTIATE_TEST_SUITE_P(Rows, Outcomes, ::testing::ValuesIn(cases_of(kinds_of_burst_and_control())), case_name);

TEST_P(OutcomesOfNotices, EachKindOfNoticeAndLink) { run_case(); }
INSTANTIATE_TEST_SUITE_P(Rows, OutcomesOfNotices, ::testing::ValuesIn(cases_of(kinds_of_notice_and_link())), case_name);

// Host back end only: the test writes the firmware's receive buffer itself.
class OutcomesOnHost : public ::testing::Test {
 protected:
  void SetUp() override { bring_up(rig); }
  Rig rig;
};

// A receive that fills all 1024 bytes leaves no zero byte (possible only on a faster link than
// 9600 baud); the loop reads nothing behind the buffer. The buffer is filled as such a link
// would leave it, while the window is open and nothing arrives on the line.
struct Fill {
  const char* name;
  std::string tail;  // the buffer's last bytes, behind a request notice and filler
  std::string console;
  Led led;
  std::string command;
  std::string content;
};

void PrintTo(const Fill& f, std::ostream* os) { *os << f.name; }

class FullBuffer : public OutcomesOnHost, public ::testing::WithParamInterface<Fill> {};

// Each fill on a fresh board, LD2 off before it (as the first fill left it for the second).
TEST_P(FullBuffer, IsReadOnlyToItsEnd) {
  const Fill& f = GetParam();
  bool led = false;
  const std::string head = "0,CONNECT\r\n\r\n+IPD,0,1000:GET /?";
  const std::string burst = head + std::string(1024 - head.size() - f.tail.size(), 'x') + f.tail;
  ASSERT_EQ(burst.size(), 1024u);
  const size_t mark = align_to_window(rig);
  rig.run_for(milliseconds(5));
  std::memcpy(rx_buff_from_WiFi_module, burst.data(), burst.size());
  ASSERT_NE(rig.wait_console(kCmdStart, seconds(4), mark), std::string::npos) << rig.console().substr(mark);
  EXPECT_EQ(wifi_receive_n, 1024);
  ASSERT_NE(rig.wait_console(kSumEnd, seconds(6), mark), std::string::npos);
  const std::string out = rig.console().substr(mark);
  EXPECT_EQ(out.substr(0, f.console.size()), f.console);
  EXPECT_NE(out.find(std::string(kSumCmd) + f.command + std::string(kSumResponse) + http_response(f.content)),
            std::string::npos);
  if (f.led != kUnchanged) led = f.led == kOn;
  EXPECT_EQ(rig.board.led().on(), led);
}

INSTANTIATE_TEST_SUITE_P(Fills, FullBuffer,
                         ::testing::Values(Fill{"EffectInTheLast7Bytes", "effect=", cid(0) + kVia + kInvalid,
                                                kUnchanged, "AT+CIPSEND=0,119\r\n", "Received invalid ctrl"},
                                           Fill{"ControlInTheLastByte", "effect=1", cid(0) + kVia + kOne, kOn,
                                                "AT+CIPSEND=0,114\r\n", "LED on Nucleo ON"}),
                         [](const ::testing::TestParamInfo<Fill>& info) { return std::string(info.param.name); });

// "+IPD" cut by the buffer's end is no request.
TEST_F(OutcomesOnHost, FullBufferEndingInACutIpdIsNoRequest) {
  const std::string burst = "9,CLOSED effect=1 " + std::string(1024 - 18 - 3, 'x') + "+IP";
  const size_t mark = align_to_window(rig);
  rig.run_for(milliseconds(5));
  std::memcpy(rx_buff_from_WiFi_module, burst.data(), burst.size());
  rig.run_for(milliseconds(2200));
  EXPECT_EQ(rig.console().substr(mark), cid(9));
}

}  // namespace
}  // namespace app_test

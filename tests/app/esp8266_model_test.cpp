// The ESP8266 AT firmware model on its own: a 9600-baud line to it and a capture of what it sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/serial.h"
#include "sim/devices/esp8266.h"

namespace {

using sim::Duration;
using sim::milliseconds;

// The MCU's end of the line: every byte the module sends, with its arrival time.
struct Capture : sim::SerialSink {
  std::string text;
  std::vector<Duration> times;
  std::vector<double> rates;
  sim::Clock* clock = nullptr;
  void receive_char(uint16_t data, double bit_rate) override {
    text += static_cast<char>(data);
    times.push_back(clock->now());
    rates.push_back(bit_rate);
  }
};

class Esp8266Model : public ::testing::Test {
 protected:
  Esp8266Model() : mcu_tx(clock, 9600.0), module(clock, &mcu) {
    mcu.clock = &clock;
    mcu_tx.connect(&module);
  }
  // Steps from event to event, so each one sees its own time.
  void run(Duration d) {
    const Duration end = clock.now() + d;
    while (clock.next_event() <= end) clock.advance_to(clock.next_event());
    clock.advance_to(end);
  }
  // Sends bytes from the MCU, lets the module answer, and returns what it sent meanwhile.
  std::string exchange(const std::string& bytes, Duration wait = milliseconds(200)) {
    mcu.text.clear();
    mcu_tx.send(bytes.data(), bytes.size());
    run(wait);
    return mcu.text;
  }
  void bring_up_server() {
    exchange("AT+CIPMUX=1\r\n");
    exchange("AT+CIPSERVER=1,80\r\n");
    ASSERT_TRUE(module.server_listening());
    mcu.text.clear();
  }

  sim::Clock clock;
  Capture mcu;
  sim::SerialTransmitter mcu_tx;
  sim::Esp8266 module;
};

// One session, step by step: what the module sends back for each line.
TEST_F(Esp8266Model, AnswersEachCommandAsTheAtFirmwareDoes) {
  struct Step {
    const char* line;
    const char* reply;
  };
  const Step steps[] = {
      {"AT\r\n", "AT\r\n\r\nOK\r\n"},
      {"AT+CIPSERVER=1,80\r\n", "AT+CIPSERVER=1,80\r\n\r\nERROR\r\n"},  // needs CIPMUX=1
      {"AT+CWMODE=2\r\n", "AT+CWMODE=2\r\n\r\nOK\r\n"},
      {"AT+CIFSR\r\n",
       "AT+CIFSR\r\n+CIFSR:APIP,\"192.168.4.1\"\r\n+CIFSR:APMAC,\"1a:fe:34:9e:5c:21\"\r\n\r\nOK\r\n"},
      {"AT+CIPMUX=1\r\n", "AT+CIPMUX=1\r\n\r\nOK\r\n"},
      {"AT+CIPSEND=0,5\r\n", "AT+CIPSEND=0,5\r\nlink is not valid\r\n\r\nERROR\r\n"},
      {"AT+CIPSERVER=1,80\r\n", "AT+CIPSERVER=1,80\r\n\r\nOK\r\n"},
      {"AT+CIPSERVER=1,80\r\n", "AT+CIPSERVER=1,80\r\n\r\nERROR\r\n"},  // one server only
      {"AT+CIPSEND=-35,114\r\n", "AT+CIPSEND=-35,114\r\nlink is not valid\r\n\r\nERROR\r\n"},
      {"AT+CIPSEND=0\r\n", "AT+CIPSEND=0\r\n\r\nERROR\r\n"},
      {"AT+GMR\r\n", "AT+GMR\r\n\r\nERROR\r\n"},
      {"\r\n", "\r\n\r\nERROR\r\n"},
      // The tail of a payload sent when no send was open: echoed, and dropped once the next
      // command's "AT" comes.
      {"LED on Nucleo ON", "LED on Nucleo ON"},
      {"AT\r\n", "AT\r\n\r\nOK\r\n"},
      {"ATE0\r\n", "ATE0\r\n\r\nOK\r\n"},
      {"AT\r\n", "\r\nOK\r\n"},  // echo off
  };
  for (const Step& s : steps) EXPECT_EQ(exchange(s.line), s.reply) << "after " << s.line;
  EXPECT_TRUE(module.server_listening());
  EXPECT_EQ(module.server_port(), 80);
  EXPECT_EQ(module.garbled_chars(), 0u);
}

// Whatever the MCU sent before, the parser is back: "AT" then gets "OK". A line's end is its CR
// LF wherever it falls, so the worst junk costs one ERROR (when it began with "AT" and had no line
// end, the next "AT" joins it; the one after that is answered).
TEST_F(Esp8266Model, AnswersAtAfterAnyJunk) {
  struct Junk {
    const char* what;
    std::string bytes;
  };
  const Junk rows[] = {
      {"an overlong command, no line end", "AT+CIPSEND=0," + std::string(300, '9')},
      {"an overlong command with its line end", "AT" + std::string(3000, 'x') + "\r\n"},
      {"a line end exactly past the limit", "AT" + std::string(253, 'y') + "\r\n"},
      {"a payload tail without AT", "LED on Nucleo ON" + std::string(400, '%')},
      {"lone CRs and LFs", "\r\r\n\n\r"},
      {"zero and 8-bit bytes", std::string("\0\xff\x80" "AT\0\r", 7) + std::string(260, '\xfe')},
      {"half a head", "A"},
  };
  bring_up_server();
  for (const Junk& row : rows) {
    SCOPED_TRACE(row.what);
    exchange(row.bytes, milliseconds(200) + row.bytes.size() * milliseconds(2));
    std::string reply = exchange("AT\r\n");
    if (reply.find("OK") == std::string::npos) reply = exchange("AT\r\n");
    EXPECT_EQ(reply, "AT\r\n\r\nOK\r\n");
  }
  EXPECT_TRUE(module.server_listening());  // none of it was taken for a command
}

// The longest line the module takes is kMaxLine bytes, CR LF included; one byte more is refused.
TEST_F(Esp8266Model, TakesLinesUpToTheLimitAndRefusesLongerOnes) {
  const std::string head = "AT+CIPMUX=";
  const std::string at_limit = head + std::string(256 - head.size() - 3, '0') + "1\r\n";
  ASSERT_EQ(at_limit.size(), 256u);
  EXPECT_EQ(exchange(at_limit, milliseconds(600)), at_limit + "\r\nOK\r\n");
  EXPECT_TRUE(module.multiple_connections());
  exchange("AT+CIPMUX=0\r\n");
  const std::string over = head + std::string(256 - head.size() - 2, '0') + "1\r\n";
  EXPECT_EQ(exchange(over, milliseconds(600)), over + "\r\nERROR\r\n");
  EXPECT_FALSE(module.multiple_connections());
  ASSERT_FALSE(module.commands().empty());
  EXPECT_EQ(module.commands().back().text, over.substr(0, 256));
}

// The echo comes once the line has been idle for two character times: after the command's last
// stop bit, never while the MCU is still sending it.
TEST_F(Esp8266Model, EchoesAfterTheCommandHasLeftTheMcu) {
  exchange("AT+CIPSERVER=1,80\r\n", milliseconds(0));
  run(milliseconds(100));
  ASSERT_FALSE(module.commands().empty());
  const auto& cmd = module.commands().back();
  EXPECT_EQ(cmd.text, "AT+CIPSERVER=1,80\r\n");
  EXPECT_NEAR(sim::to_ms(cmd.end - cmd.start), 18 * 1000.0 / 960, 0.01);
  ASSERT_FALSE(mcu.times.empty());
  const double echo_after = sim::to_ms(mcu.times.front() - cmd.end);
  EXPECT_NEAR(echo_after, 3 * 1000.0 / 960, 0.01);  // two idle character times, then one on the line
  EXPECT_EQ(mcu.rates.front(), 9600.0);
}

TEST_F(Esp8266Model, RestartsWithOkNoiseAndReady) {
  bring_up_server();
  const int link = module.connect();
  ASSERT_EQ(link, 0);
  run(milliseconds(50));
  int closed = -1;
  module.on_link_closed([&](int l) { closed = l; });
  mcu.text.clear();
  mcu_tx.send("AT+RST\r\n", 8);
  run(milliseconds(50));
  mcu_tx.send("AT\r\n", 4);  // the module does not listen while it starts
  run(milliseconds(1000));
  const std::string& out = mcu.text;
  ASSERT_EQ(out.substr(0, 14), "AT+RST\r\n\r\nOK\r\n");
  ASSERT_GE(out.size(), 14u + 9u);
  EXPECT_EQ(out.substr(out.size() - 9), "\r\nready\r\n");
  const std::string noise = out.substr(14, out.size() - 14 - 9);
  EXPECT_GE(noise.size(), 4u);
  EXPECT_EQ(noise.find('\0'), std::string::npos);
  const double ready_ms = sim::to_ms(mcu.times.back() - module.commands().back().end);
  EXPECT_GT(ready_ms, 500);
  EXPECT_LT(ready_ms, 1000);
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(module.link_open(0));
  EXPECT_FALSE(module.server_listening());
  EXPECT_FALSE(module.multiple_connections());
  EXPECT_EQ(module.wifi_mode(), 2);  // kept in flash
  EXPECT_EQ(module.connect(), -1);
}

TEST_F(Esp8266Model, LinksTakeTheLowestFreeIdAndAreAnnounced) {
  EXPECT_EQ(module.connect(), -1);  // no server yet
  bring_up_server();
  mcu.text.clear();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(module.connect(), i);
  EXPECT_EQ(module.connect(), -1);
  module.client_close(2);
  EXPECT_FALSE(module.link_open(2));
  EXPECT_EQ(module.connect(), 2);
  run(milliseconds(100));
  EXPECT_EQ(mcu.text, "0,CONNECT\r\n1,CONNECT\r\n2,CONNECT\r\n3,CONNECT\r\n4,CONNECT\r\n2,CLOSED\r\n2,CONNECT\r\n");
  EXPECT_EQ(exchange("AT+CIPMUX=1\r\n"), "AT+CIPMUX=1\r\n\r\nERROR\r\n");  // refused while links are open
}

TEST_F(Esp8266Model, ClientDataArrivesBehindIpdNoticesOfOneSegmentEach) {
  bring_up_server();
  const int link = module.connect();
  EXPECT_FALSE(module.client_send(3, "x"));
  EXPECT_TRUE(module.client_send(link, "GET /?effect=1 HTTP/1.1\r\n\r\n"));
  run(milliseconds(200));
  EXPECT_EQ(mcu.text, "0,CONNECT\r\n\r\n+IPD,0,27:GET /?effect=1 HTTP/1.1\r\n\r\n");
  mcu.text.clear();
  module.client_send(link, std::string(1500, 'a'));
  run(milliseconds(2000));
  EXPECT_EQ(mcu.text, "\r\n+IPD,0,1460:" + std::string(1460, 'a') + "\r\n+IPD,0,40:" + std::string(40, 'a'));
}

TEST_F(Esp8266Model, SendTakesExactlyTheAnnouncedBytes) {
  bring_up_server();
  const int link = module.connect();
  std::string delivered;
  module.on_client_data([&](int l, std::string_view bytes) {
    EXPECT_EQ(l, link);
    delivered += bytes;
  });
  run(milliseconds(50));
  EXPECT_EQ(exchange("AT+CIPSEND=0,5\r\n"), "AT+CIPSEND=0,5\r\n\r\nOK\r\n> ");
  EXPECT_EQ(exchange("HelloAT\r\n"), "\r\nRecv 5 bytes\r\nbusy s...\r\n\r\nSEND OK\r\n");
  EXPECT_EQ(module.client_received(link), "Hello");
  EXPECT_EQ(delivered, "Hello");
  EXPECT_EQ(exchange("AT\r\n"), "AT\r\n\r\nOK\r\n");  // back in command mode

  // The client leaves while the module still waits for data: the send fails.
  exchange("AT+CIPSEND=0,3\r\n");
  module.client_close(link);
  EXPECT_EQ(exchange("abc"), "0,CLOSED\r\n\r\nRecv 3 bytes\r\n\r\nSEND FAIL\r\n");
  EXPECT_EQ(module.client_received(link), "Hello");
}

TEST_F(Esp8266Model, BytesDuringProcessingAreAnsweredBusy) {
  mcu_tx.send("AT+CWMODE=2\r\nAT\r\n", 17);  // the second line lands while the first is written to flash
  run(milliseconds(200));
  EXPECT_EQ(mcu.text, "AT+CWMODE=2\r\nbusy p...\r\n\r\nOK\r\n");
}

TEST_F(Esp8266Model, CloseAndIdleTimeOutEndLinksFromTheModuleSide) {
  bring_up_server();
  std::vector<int> closed;
  module.on_link_closed([&](int l) { closed.push_back(l); });
  module.connect();
  module.connect();
  run(milliseconds(50));
  EXPECT_EQ(exchange("AT+CIPCLOSE=1\r\n"), "AT+CIPCLOSE=1\r\n1,CLOSED\r\n\r\nOK\r\n");
  EXPECT_EQ(exchange("AT+CIPCLOSE=1\r\n"), "AT+CIPCLOSE=1\r\nlink is not valid\r\n\r\nERROR\r\n");
  mcu.text.clear();
  run(sim::seconds(179));
  module.client_send(0, "x");  // traffic restarts the idle time
  run(sim::seconds(179));
  EXPECT_TRUE(module.link_open(0));
  run(sim::seconds(2));
  EXPECT_FALSE(module.link_open(0));
  EXPECT_EQ(mcu.text, "\r\n+IPD,0,1:x0,CLOSED\r\n");
  EXPECT_EQ(closed, (std::vector<int>{1, 0}));
}

TEST_F(Esp8266Model, GarblesCharactersAtAnotherBitRate) {
  sim::SerialTransmitter fast(clock, 115200.0);
  fast.connect(&module);
  fast.send("AT\r\n", 4);
  run(milliseconds(100));
  EXPECT_EQ(module.garbled_chars(), 4u);
  EXPECT_EQ(mcu.text.find("OK"), std::string::npos);
  EXPECT_TRUE(module.commands().empty());
}

}  // namespace

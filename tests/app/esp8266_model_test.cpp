// The ESP8266 AT firmware model on its own, its serial side: commands, echo, the line parser.
#include "esp8266_fixture.h"

namespace esp8266_test {
namespace {

TEST_F(Esp8266Model, AnswersEachCommandAsTheAtFirmwareDoes) {
  struct Step {
    const char* line;
    const char* reply;
  };
  const Step steps[] = {
      {"AT\r\n", "AT\r\n\r\nOK\r\n"},
      {"AT+CIPSERVER=1,80\r\n", "AT+CIPSERVER=1,80\r\n\r\nERROR\r\n"},  // needs CIPMUX=1
      {"AT+CWMODE=2\r\n", "AT+CWMODE=2\r\n\r\nOK\r\n"},
      {"AT+CIFSR\r\n", "AT+CIFSR\r\n+CIFSR:APIP,\"192.168.4.1\"\r\n+CIFSR:APMAC,\"1a:fe:34:9e:5c:21\"\r\n\r\nOK\r\n"},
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
      {"zero and 8-bit bytes", std::string("\0\xff\x80"
                                           "AT\0\r",
                                           7) +
                                   std::string(260, '\xfe')},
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
  ASSERT_FALSE(mcu.times().empty());
  const double echo_after = sim::to_ms(mcu.times().front() - cmd.end);
  EXPECT_NEAR(echo_after, 3 * 1000.0 / 960, 0.01);  // two idle character times, then one on the line
  EXPECT_EQ(mcu.rates().front(), 9600.0);
}

TEST_F(Esp8266Model, RestartsWithOkNoiseAndReady) {
  bring_up_server();
  const int link = module.connect();
  ASSERT_EQ(link, 0);
  run(milliseconds(50));
  int closed = -1;
  module.on_link_closed([&](int l) { closed = l; });
  mcu.clear();
  mcu_tx.send("AT+RST\r\n", 8);
  run(milliseconds(50));
  mcu_tx.send("AT\r\n", 4);  // the module does not listen while it starts
  run(milliseconds(1000));
  const std::string& out = mcu.text();
  ASSERT_EQ(out.substr(0, 14), "AT+RST\r\n\r\nOK\r\n");
  ASSERT_GE(out.size(), 14u + 9u);
  EXPECT_EQ(out.substr(out.size() - 9), "\r\nready\r\n");
  const std::string noise = out.substr(14, out.size() - 14 - 9);
  EXPECT_GE(noise.size(), 4u);
  EXPECT_EQ(noise.find('\0'), std::string::npos);
  const double ready_ms = sim::to_ms(mcu.times().back() - module.commands().back().end);
  EXPECT_GT(ready_ms, 500);
  EXPECT_LT(ready_ms, 1000);
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(module.link_open(0));
  EXPECT_FALSE(module.server_listening());
  EXPECT_FALSE(module.multiple_connections());
  EXPECT_EQ(module.wifi_mode(), 2);  // kept in flash
  EXPECT_EQ(module.connect(), -1);
}

TEST_F(Esp8266Model, BytesDuringProcessingAreAnsweredBusy) {
  mcu_tx.send("AT+CWMODE=2\r\nAT\r\n", 17);  // the second line lands while the first is written to flash
  run(milliseconds(200));
  EXPECT_EQ(mcu.text(), "AT+CWMODE=2\r\nbusy p...\r\n\r\nOK\r\n");
}

TEST_F(Esp8266Model, GarblesCharactersAtAnotherBitRate) {
  sim::SerialTransmitter fast(clock, 115200.0);
  fast.connect(&module);
  fast.send("AT\r\n", 4);
  run(milliseconds(100));
  EXPECT_EQ(module.garbled_chars(), 4u);
  EXPECT_EQ(mcu.text().find("OK"), std::string::npos);
  EXPECT_TRUE(module.commands().empty());
  // Reported once, as the console reports a terminal at the wrong rate.
  EXPECT_EQ(log.total(), 1u) << log.text();
  EXPECT_NE(log.text().find("esp8266: character sent at 115200 baud but the module listens at 9600 baud"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace esp8266_test

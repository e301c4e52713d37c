// The ESP8266 AT firmware model on its own, its network side: links, their buffers and closes.
#include <algorithm>

#include "esp8266_fixture.h"

namespace esp8266_test {
namespace {

TEST_F(Esp8266Model, LinksTakeTheLowestFreeIdAndAreAnnounced) {
  EXPECT_EQ(module.connect(), -1);  // no server yet
  bring_up_server();
  mcu.clear();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(module.connect(), i);
  EXPECT_EQ(module.connect(), -1);
  module.client_close(2);
  EXPECT_FALSE(module.link_open(2));
  EXPECT_EQ(module.connect(), 2);
  run(milliseconds(100));
  EXPECT_EQ(mcu.text(), "0,CONNECT\r\n1,CONNECT\r\n2,CONNECT\r\n3,CONNECT\r\n4,CONNECT\r\n2,CLOSED\r\n2,CONNECT\r\n");
  EXPECT_EQ(exchange("AT+CIPMUX=1\r\n"), "AT+CIPMUX=1\r\n\r\nERROR\r\n");  // refused while links are open
}

TEST_F(Esp8266Model, ClientDataArrivesBehindIpdNoticesOfOneSegmentEach) {
  bring_up_server();
  const int link = module.connect();
  EXPECT_EQ(module.client_send(3, "x"), 0u);
  EXPECT_EQ(module.client_send(link, "GET /?effect=1 HTTP/1.1\r\n\r\n"), 27u);
  run(milliseconds(200));
  EXPECT_EQ(mcu.text(), "0,CONNECT\r\n\r\n+IPD,0,27:GET /?effect=1 HTTP/1.1\r\n\r\n");
  mcu.clear();
  module.client_send(link, std::string(1500, 'a'));
  run(milliseconds(2000));
  EXPECT_EQ(mcu.text(), "\r\n+IPD,0,1460:" + std::string(1460, 'a') + "\r\n+IPD,0,40:" + std::string(40, 'a'));
}

// What a browser does, as the module reports it to the MCU (Espressif's AT documentation:
// "<id>,CONNECT" for a new client, "+IPD,<id>,<len>:" before each piece of its data,
// "<id>,CLOSED" when it is gone): a connection opened ahead and never used, the page's request
// with keep-alive headers on the next link, the icon requested on a third link right after the
// answer, then the browser closes them all.
TEST_F(Esp8266Model, BrowserSessionAsTheModuleReportsIt) {
  bring_up_server();
  const std::string page =
      "GET /?effect=1 HTTP/1.1\r\nHost: 192.168.4.1\r\nConnection: keep-alive\r\n" + std::string(560, 'h') + "\r\n\r\n";
  const std::string icon = "GET /favicon.ico HTTP/1.1\r\nHost: 192.168.4.1\r\nConnection: keep-alive\r\n\r\n";
  ASSERT_EQ(module.connect(), 0);  // the preconnect
  run(milliseconds(100));
  ASSERT_EQ(module.connect(), 1);
  EXPECT_EQ(module.client_send(1, page), page.size());
  run(milliseconds(800));
  EXPECT_EQ(mcu.text(), "0,CONNECT\r\n1,CONNECT\r\n\r\n+IPD,1," + std::to_string(page.size()) + ":" + page);
  exchange("AT+CIPSEND=1,16\r\n");
  EXPECT_EQ(exchange("LED on Nucleo ON"), "\r\nRecv 16 bytes\r\n\r\nSEND OK\r\n");
  mcu.clear();
  ASSERT_EQ(module.connect(), 2);
  module.client_send(2, icon);
  module.client_close(1);
  run(milliseconds(200));
  module.client_close(2);
  module.client_close(0);
  run(milliseconds(100));
  EXPECT_EQ(module.client_received(1), "LED on Nucleo ON");
  EXPECT_EQ(mcu.text(), "2,CONNECT\r\n1,CLOSED\r\n\r\n+IPD,2," + std::to_string(icon.size()) + ":" + icon +
                            "2,CLOSED\r\n0,CLOSED\r\n");
}

// A client that pushes more than the module holds: the module takes kLinkBuffer bytes, then only
// as the UART empties its buffer, in steps of at least a segment; everything arrives, in order,
// one notice per segment, and the link never holds more than its buffer.
TEST_F(Esp8266Model, TakesFromAClientOnlyAsItsBufferEmpties) {
  using sim::Esp8266;
  bring_up_server();
  const int link = module.connect();
  const std::string sent = pattern(40'000);
  size_t offered = 0;
  EXPECT_EQ(module.client_send(link, sent), Esp8266::kLinkBuffer);
  offered += Esp8266::kLinkBuffer;
  EXPECT_EQ(module.client_room(link), 0u);
  EXPECT_EQ(module.client_send(link, "more"), 0u);
  std::vector<size_t> steps;
  while (offered < sent.size()) {
    run(milliseconds(50));
    EXPECT_LE(module.link_held(link), Esp8266::kLinkBuffer);
    const size_t took = module.client_send(link, std::string_view(sent).substr(offered));
    if (took > 0) steps.push_back(took);
    offered += took;
  }
  steps.pop_back();  // the rest of the data may be less
  for (size_t step : steps) EXPECT_GE(step, Esp8266::kWindowStep);
  run(milliseconds(7000));
  EXPECT_EQ(module.link_held(link), 0u);
  const Split got = split_ipds(mcu.text());
  std::string data;
  for (const Ipd& n : got.ipds) {
    EXPECT_EQ(n.link, link);
    EXPECT_LE(n.data.size(), Esp8266::kSegment);
    data += n.data;
  }
  EXPECT_EQ(data, sent);
  EXPECT_EQ(got.rest, "0,CONNECT\r\n");
  // 40 000 characters and their notices at 9600 baud, back to back: the line never waited.
  EXPECT_LT(sim::to_ms(mcu.times().back() - mcu.times().front()), (mcu.text().size() + 2) * 1000.0 / 960);
}

// Two busy clients take turns on the UART, a segment each.
TEST_F(Esp8266Model, LinksWithDataTakeTurns) {
  bring_up_server();
  ASSERT_EQ(module.connect(), 0);
  ASSERT_EQ(module.connect(), 1);
  module.client_send(0, pattern(3000, 'a'));
  module.client_send(1, pattern(3000, 'A'));
  run(milliseconds(8000));
  std::vector<int> order;
  for (const Ipd& n : split_ipds(mcu.text()).ipds) order.push_back(n.link);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 0, 1, 0, 1}));
}

// The client goes while the module still holds its data: the held bytes go out, then CLOSED,
// within the time the buffer takes to drain; the link is not free before.
TEST_F(Esp8266Model, ClientCloseDeliversWhatIsHeldThenClosed) {
  using sim::Esp8266;
  bring_up_server();
  const int link = module.connect();
  run(milliseconds(50));
  mcu.clear();
  module.client_send(link, pattern(100'000));
  run(milliseconds(100));
  const size_t held = module.link_held(link);
  const Duration closed_at = clock.now();
  module.client_close(link);
  EXPECT_FALSE(module.link_open(link));
  EXPECT_EQ(module.client_send(link, "x"), 0u);
  EXPECT_EQ(module.connect(), 1) << "link 0 is taken until its CLOSED";
  const Duration drain = (held + Esp8266::kSegment + 100) * sim::microseconds(1042);
  run(drain);
  const Split got = split_ipds(mcu.text());
  size_t data = 0;
  for (const Ipd& n : got.ipds) data += n.data.size();
  EXPECT_EQ(data, Esp8266::kLinkBuffer) << "what the link held, and what was on the line, and no more";
  EXPECT_EQ(got.rest, "1,CONNECT\r\n0,CLOSED\r\n");
  EXPECT_LT(sim::to_ms(mcu.times().back() - closed_at), sim::to_ms(drain));
  EXPECT_EQ(module.connect(), 0);
}

// The module ends a link itself (AT+CIPCLOSE): what it held is dropped with the connection.
TEST_F(Esp8266Model, ServerSideCloseDropsWhatIsHeld) {
  bring_up_server();
  const int link = module.connect();
  std::vector<int> closed;
  module.on_link_closed([&](int l) { closed.push_back(l); });
  module.client_send(link, pattern(5000));
  mcu_tx.send("AT+CIPCLOSE=0\r\n", 15);
  run(milliseconds(6000));
  const Split got = split_ipds(mcu.text());
  ASSERT_EQ(got.ipds.size(), 1u);  // the segment already on the line when the command came
  EXPECT_EQ(module.link_held(link), 0u);
  EXPECT_NE(got.rest.find("0,CLOSED\r\n"), std::string::npos);
  EXPECT_EQ(closed, (std::vector<int>{0}));
}

// Clients that connect and close faster than the UART can announce them: the module stops
// taking connections while its notices wait, so what waits for the UART stays bounded.
TEST_F(Esp8266Model, AConnectFloodQueuesBoundedNotices) {
  using sim::Esp8266;
  bring_up_server();
  int taken = 0;
  for (int i = 0; i < 1000; ++i) {
    const int link = module.connect();
    if (link < 0) continue;
    ++taken;
    module.client_close(link);
  }
  EXPECT_FALSE(module.accepting());
  EXPECT_LT(taken, 1000);
  run(milliseconds(3000));
  EXPECT_TRUE(module.accepting());
  EXPECT_LE(mcu.text().size(), Esp8266::kNoticeBacklog + 2 * sizeof "0,CONNECT\r\n");
  EXPECT_EQ(mcu.text().size(), taken * (sizeof "0,CONNECT\r\n" + sizeof "0,CLOSED\r\n" - 2));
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

TEST_F(Esp8266Model, CloseAndIdleTimeOutEndLinksFromTheModuleSide) {
  bring_up_server();
  std::vector<int> closed;
  module.on_link_closed([&](int l) { closed.push_back(l); });
  module.connect();
  module.connect();
  run(milliseconds(50));
  EXPECT_EQ(exchange("AT+CIPCLOSE=1\r\n"), "AT+CIPCLOSE=1\r\n1,CLOSED\r\n\r\nOK\r\n");
  EXPECT_EQ(exchange("AT+CIPCLOSE=1\r\n"), "AT+CIPCLOSE=1\r\nlink is not valid\r\n\r\nERROR\r\n");
  mcu.clear();
  run(sim::seconds(179));
  module.client_send(0, "x");  // traffic restarts the idle time
  run(sim::seconds(179));
  EXPECT_TRUE(module.link_open(0));
  run(sim::seconds(2));
  EXPECT_FALSE(module.link_open(0));
  EXPECT_EQ(mcu.text(), "\r\n+IPD,0,1:x0,CLOSED\r\n");
  EXPECT_EQ(closed, (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace esp8266_test

// netlamp-sim's TCP bridge on its own: real loopback sockets on one side, the ESP8266 model on the
// other, and the MCU played by the test (no firmware), so each end of a connection is seen as the
// bridge meets it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "e2e/sim_process.h"  // the loopback client of the end-to-end tests
#include "esp8266_fixture.h"
#include "sim/app/http_bridge.h"

namespace esp8266_test {
namespace {

using sim::Esp8266;
using sim::e2e::connect_loopback;

class Bridge : public Esp8266Model {
 protected:
  Bridge() : bridge(module, 0, error) {}
  void SetUp() override { ASSERT_EQ(error, ""); }

  // Lets virtual time pass in slices, with the bridge served after each, as netlamp-sim does.
  void serve(Duration d) {
    for (Duration end = clock.now() + d; clock.now() < end;) {
      run(milliseconds(5));
      bridge.tick(clock.now());
    }
  }
  int client() {
    const int fd = connect_loopback(bridge.port());
    EXPECT_GE(fd, 0);
    return fd;
  }
  // The MCU answers on a link through AT+CIPSEND, as the firmware does.
  void mcu_answers(int link, const std::string& data) {
    const std::string cmd = "AT+CIPSEND=" + std::to_string(link) + "," + std::to_string(data.size()) + "\r\n";
    mcu_tx.send(cmd.data(), cmd.size());
    serve(milliseconds(100));
    mcu_tx.send(data.data(), data.size());
    serve(milliseconds(200));
  }
  // A client that has sent a request.
  int client_with_request() {
    const int fd = client();
    const std::string request = "GET /?effect=1 HTTP/1.1\r\n\r\n";
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    return fd;
  }
  // What the client can read until the peer ends the connection, within 300 ms of wall time.
  static std::string read_all(int fd, bool& ended) {
    return sim::e2e::receive(fd, SIZE_MAX, ended, std::chrono::milliseconds(300));
  }

  std::string error;
  sim::app::HttpBridge bridge;
};

// A client that connects while the firmware brings the module up waits in the listen queue; it
// is announced the moment the server listens, not later.
TEST_F(Bridge, ConnectionsWaitForTheServerAndAreAnnouncedAtOnce) {
  const int fd = client();
  serve(milliseconds(100));
  EXPECT_EQ(mcu.text().find("CONNECT"), std::string::npos);
  bring_up_server();
  bridge.tick(clock.now());
  serve(milliseconds(20));
  EXPECT_EQ(mcu.text(), "0,CONNECT\r\n");
  ::close(fd);
}

// A client that pushes a megabyte: the bridge reads only what the link has room for (the rest
// waits in the client's socket, not in netlamp-sim) and loses nothing: a bridge that read more
// than the module takes would leave gaps in what reaches the MCU.
TEST_F(Bridge, ReadsOnlyWhatTheLinkTakes) {
  bring_up_server();
  const int fd = client();
  const std::string data = pattern(1 << 20);
  size_t pushed = 0;
  serve(milliseconds(20));
  while (pushed < data.size()) {
    const ssize_t n = ::send(fd, data.data() + pushed, data.size() - pushed, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    pushed += static_cast<size_t>(n);
  }
  ASSERT_GT(pushed, 4 * Esp8266::kLinkBuffer);
  serve(milliseconds(12'000));  // more than the buffer's worth goes out on the UART
  std::string on_uart;
  for (const Ipd& n : split_ipds(mcu.text()).ipds) on_uart += n.data;
  EXPECT_GT(on_uart.size(), Esp8266::kLinkBuffer + Esp8266::kSegment);
  EXPECT_EQ(on_uart, data.substr(0, on_uart.size()));
  EXPECT_GE(module.link_held(0), Esp8266::kLinkBuffer - Esp8266::kWindowStep) << "kept topped up";
  ::close(fd);
}

// A client that shuts down its sending side after its request: the module's TCP layer closes
// the connection on that FIN, so the request reaches the MCU, then CLOSED, and a send to the
// link is refused; the client sees the end of the connection without an answer.
TEST_F(Bridge, HalfClosedClientIsClosedAfterItsRequestReachesTheMcu) {
  bring_up_server();
  const int fd = client_with_request();
  ::shutdown(fd, SHUT_WR);
  serve(milliseconds(200));
  EXPECT_FALSE(module.link_open(0));
  const Split got = split_ipds(mcu.text());
  ASSERT_EQ(got.ipds.size(), 1u) << mcu.text();
  EXPECT_NE(got.rest.find("0,CLOSED\r\n"), std::string::npos) << mcu.text();
  bool ended = false;
  EXPECT_EQ(read_all(fd, ended), "");
  EXPECT_TRUE(ended);
  ::close(fd);
}

// The ends of a connection the bridge tells apart, and what the MCU hears of each.
TEST_F(Bridge, EndsOfAConnection) {
  bring_up_server();
  // A connection opened ahead and dropped unused (a browser's preconnect): CLOSED at once.
  int fd = client();
  serve(milliseconds(50));
  ::close(fd);
  serve(milliseconds(50));
  EXPECT_EQ(mcu.text(), "0,CONNECT\r\n0,CLOSED\r\n");
  // A client that closes once it has its answer: CLOSED.
  fd = client_with_request();
  serve(milliseconds(100));
  mcu.clear();
  mcu_answers(0, "Hi");
  bool ended = false;
  EXPECT_EQ(read_all(fd, ended), "Hi");
  EXPECT_FALSE(ended);
  ::close(fd);
  serve(milliseconds(50));
  EXPECT_NE(mcu.text().find("SEND OK\r\n0,CLOSED\r\n"), std::string::npos) << mcu.text();
  // The module ends a link itself: the client sees the end.
  fd = client();
  serve(milliseconds(50));
  mcu_tx.send("AT+CIPCLOSE=0\r\n", 15);
  serve(milliseconds(100));
  EXPECT_EQ(read_all(fd, ended), "");
  EXPECT_TRUE(ended);
  ::close(fd);
}

}  // namespace
}  // namespace esp8266_test

// netlamp-sim as a user runs it, on both back ends: LD2 switched through a real loopback socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/sim_process.h"
#include "sim/devices/png.h"

namespace sim::e2e {
namespace {

namespace fs = std::filesystem;

// The firmware's answer to effect=1, byte for byte: 114 bytes, as its "AT+CIPSEND=0,114" says.
const std::string kLedOnResponse =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n"
    "Content-Length: 16\r\n"
    "Connection: close\r\n"
    "\r\n"
    "LED on Nucleo ON";

// What a browser sends, cut to its first headers (a whole request of several hundred bytes takes
// about half a second at the module's 9600 baud).
const std::string kRequest =
    "GET /?effect=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n";

// An answer comes about 3 s of virtual time after the request; one that has not come in 8 s is lost.
constexpr double kAnswerWithin = 8.0;

class NetlampSimLed : public ::testing::TestWithParam<BackEnd> {
 protected:
  void SetUp() override {
    console = fs::temp_directory_path() / ("netlamp-e2e-console-" + std::to_string(::getpid()) + ".txt");
    screenshot = fs::temp_directory_path() / ("netlamp-e2e-panel-" + std::to_string(::getpid()) + ".png");
    run = std::make_unique<BoardRun>(
        GetParam(), std::vector<std::string>{"--console", console.string(), "--screenshot", screenshot.string()});
    ASSERT_EQ(run->error(), "");
    sim = run->sim.get();
    port = run->port;
  }

  void TearDown() override {
    run.reset();
    if (HasFailure()) return;  // the console file and the screenshot stay for a look
    std::error_code ec;
    fs::remove(console, ec);
    fs::remove(screenshot, ec);
  }

  // SIGTERM ends the run cleanly, as Ctrl-C does.
  void stop_with_sigterm() {
    sim->signal(SIGTERM);
    const std::optional<int> status = sim->wait_exit();
    ASSERT_TRUE(status.has_value()) << "netlamp-sim did not stop on SIGTERM";
    EXPECT_EQ(*status, 0) << sim->err();
    EXPECT_NE(sim->err().find("stopped after"), std::string::npos) << sim->err();
  }

  std::unique_ptr<BoardRun> run;
  SimProcess* sim = nullptr;
  fs::path console, screenshot;
  int port = 0;
};

TEST_P(NetlampSimLed, EffectOneSwitchesTheLedAndTheClientGetsTheExactResponse) {
  // The request goes out once the firmware polls for requests: one sent earlier waits for the
  // module's server and then arrives while the bring-up's last command is still being answered.
  // Sent when the firmware is idle, it is answered the first time, wherever in the firmware's
  // 1 s receive window it arrives.
  ASSERT_TRUE(run->wait_until_idle()) << "the firmware did not become idle:\n" << sim->out() << sim->err();
  const int fd = connect_loopback(port);
  ASSERT_GE(fd, 0) << "cannot connect to netlamp-sim at 127.0.0.1:" << port << "\n" << sim->err();
  ASSERT_EQ(::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kRequest.size()));
  bool closed = false;
  const std::string got = receive_within(fd, kLedOnResponse.size(), closed, run->web_port, kAnswerWithin);
  ::close(fd);
  EXPECT_EQ(kLedOnResponse.size(), 114u);
  EXPECT_EQ(got, kLedOnResponse) << "console so far:\n" << sim->out();

  const std::string request_log = "Received control via WiFi\r\nControl received: 1\r\n";
  EXPECT_TRUE(sim->wait_for_text(sim->dir() / "stdout", request_log)) << sim->out();
  // The module has seen the client go: the answer's second window ends with its close.
  EXPECT_TRUE(sim->wait_for_text(console, "\r\nSEND OK\r\n")) << read_text(console);
  EXPECT_TRUE(sim->wait_for_text(console, ",CLOSED\r\n")) << read_text(console);
  ASSERT_NO_FATAL_FAILURE(stop_with_sigterm());

  // --console wrote what standard output showed; --screenshot the panel after the request.
  EXPECT_EQ(read_text(console), sim->out());
  ASSERT_TRUE(fs::exists(screenshot)) << sim->err();
  const Rgb565Image panel = read_png(screenshot.string());
  const Rgb565Image golden =
      read_png((fs::path(NETLAMP_SOURCE_DIR) / "tests/display/golden/status_after_effect1.png").string());
  EXPECT_TRUE(panel.width == 240 && panel.height == 320 && panel.pixels == golden.pixels)
      << "the panel after the request differs from tests/display/golden/status_after_effect1.png; see "
      << screenshot.string();
}

TEST_P(NetlampSimLed, FiveLinksAtMostASixthConnectionIsClosedAtOnce) {
  std::vector<int> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(connect_loopback(port));
    ASSERT_GE(clients.back(), 0) << "connection " << i << " failed\n" << sim->err();
  }
  bool closed = false;
  receive(clients[5], 1, closed);
  EXPECT_TRUE(closed) << "the sixth connection was not refused";
  for (int i = 0; i < 5; ++i) {
    char c;
    EXPECT_EQ(::recv(clients[i], &c, 1, MSG_DONTWAIT), -1) << "link " << i << " was closed";
  }
  for (int c : clients) ::close(c);
  stop_with_sigterm();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, NetlampSimLed, ::testing::Values(kArmImage, kNative), BackEndName());

}  // namespace
}  // namespace sim::e2e

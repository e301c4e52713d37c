// One scenario on both back ends: the same console, client, LED and panel output from each.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "rig.h"
#include "sim/devices/png.h"

namespace app_test {
namespace {

// The two back ends charge different CPU time for the same code: the host build only for its
// register accesses, the image for every instruction. Drawing text and filling the screen are
// mostly computation, so the image runs late by a few ms per outcome and about 54 ms by the
// end of the display start-up, and the lag adds up over a run. Times are therefore compared
// from the latest thing the test did to the board (or, before the first, from the first
// console byte), where only the current step's computation separates them.
constexpr double kToleranceMs = 50;
constexpr double kStartUpToleranceMs = 100;

// Everything the world outside the MCU saw of one run, and when the test acted on it.
struct Outputs {
  std::string console;
  std::vector<Duration> console_times;
  std::vector<std::string> commands;                      // the lines the module received
  std::array<std::string, sim::Esp8266::kLinks> clients;  // over every connection of each link
  std::vector<std::pair<Duration, bool>> led;
  sim::Rgb565Image panel;
  std::string guest_log;
  std::vector<Duration> anchors;  // the first console byte, then each stimulus
};

class Scenario {
 public:
  Scenario(Rig& rig, Outputs& out) : rig_(rig), out_(out) {
    rig.module.on_client_data([this](int link, std::string_view bytes) { out_.clients.at(link) += bytes; });
  }

  // Bring-up; effect=1 from a client on link 0; two clients at once, the one on link 1 with an
  // invalid request while link 0 stays open; effect=2 on link 0 in a window of its own.
  void run() {
    bring_up(rig_);
    if (::testing::Test::HasFatalFailure()) return;
    const auto& bytes = rig_.board.console().bytes();
    out_.anchors.push_back(bytes.empty() ? Duration{0} : bytes.front().t);
    align();
    connect(0);
    request(0, "GET /?effect=1 HTTP/1.1\r\nHost: 192.168.4.1\r\n\r\n", 114);
    align();
    connect(0);
    connect(1);
    request(1, "GET / HTTP/1.1\r\nHost: 192.168.4.1\r\n\r\n", 119);
    align();
    request(0, "GET /?effect=2 HTTP/1.1\r\nHost: 192.168.4.1\r\n\r\n", 115);
    rig_.run_for(seconds(1));
  }

 private:
  void stimulus() { out_.anchors.push_back(rig_.now()); }
  void align() {
    stimulus();
    align_to_window(rig_);
  }
  void connect(int link) {
    stimulus();
    EXPECT_EQ(rig_.module.connect(), link);
  }
  // The client sends, and closes as curl does once it holds the whole response; returns once
  // the firmware has logged its response.
  void request(int link, const std::string& request, size_t expect) {
    const size_t from = rig_.console().size();
    const size_t had = out_.clients[link].size();
    stimulus();
    ASSERT_TRUE(rig_.module.client_send(link, request));
    ASSERT_TRUE(rig_.run_until([&] { return out_.clients[link].size() >= had + expect; }, seconds(8)))
        << "link " << link << " got no response; console:\n"
        << rig_.console().substr(from);
    stimulus();
    rig_.module.client_close(link);
    ASSERT_NE(rig_.wait_console(kSumEnd, seconds(4), from), std::string::npos);
  }

  Rig& rig_;
  Outputs& out_;
};

Outputs run_on(Kind kind) {
  Rig rig(kind);
  Outputs out;
  Scenario(rig, out).run();
  out.console = rig.console();
  for (const auto& e : rig.board.console().bytes()) out.console_times.push_back(e.t);
  for (const auto& c : rig.module.commands()) out.commands.push_back(c.text);
  out.led = rig.board.led().history();
  out.panel = rig.panel.viewer_image();
  out.guest_log = rig.board.guest_log().text();
  EXPECT_FALSE(rig.cpu().halted()) << rig.cpu().halt().text;
  return out;
}

// Where two texts first differ, with some of each around it.
std::string first_difference(const std::string& a, const std::string& b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const size_t at = static_cast<size_t>(ia - a.begin());
  const size_t from = at > 60 ? at - 60 : 0;
  return "first difference at byte " + std::to_string(at) + "\nhost: ..." + a.substr(from, 120) + "\narm:  ..." +
         b.substr(from, 120);
}

// How far apart `t_host` and `t_arm` lie, each measured from the last anchor before it in the
// host run (the test acted in the same order on both). Before the first anchor: from reset.
double lag_ms(const Outputs& host, const Outputs& arm, Duration t_host, Duration t_arm) {
  const auto after = std::lower_bound(host.anchors.begin(), host.anchors.end(), t_host);
  if (after == host.anchors.begin()) return std::abs(sim::to_ms(t_arm) - sim::to_ms(t_host));
  const size_t k = static_cast<size_t>(after - host.anchors.begin()) - 1;
  return std::abs((sim::to_ms(t_arm) - sim::to_ms(arm.anchors[k])) -
                  (sim::to_ms(t_host) - sim::to_ms(host.anchors[k])));
}

// The LED's levels in the same order, each change close to the other's.
void expect_same_led(const Outputs& host, const Outputs& arm) {
  ASSERT_EQ(host.led.size(), arm.led.size());
  EXPECT_EQ(host.led.size(), 2u) << "on at effect=1, off at effect=2";
  for (size_t i = 0; i < host.led.size(); ++i) {
    EXPECT_EQ(host.led[i].second, arm.led[i].second) << "change " << i;
    EXPECT_LT(lag_ms(host, arm, host.led[i].first, arm.led[i].first), kToleranceMs)
        << "change " << i << " at " << sim::to_ms(host.led[i].first) << " ms (host), " << sim::to_ms(arm.led[i].first)
        << " ms (arm)";
  }
}

// The first console byte from reset, every later one from its anchor, close to the other's.
// Returns the largest lag of the later ones.
double expect_same_console_times(const Outputs& host, const Outputs& arm) {
  EXPECT_FALSE(host.console_times.empty());
  if (host.console_times.empty() || host.console_times.size() != arm.console_times.size()) return 0;
  EXPECT_NEAR(sim::to_ms(host.console_times[0]), sim::to_ms(arm.console_times[0]), kStartUpToleranceMs)
      << "the first console byte, after the display's start-up and the first command's window";
  double worst = 0;
  size_t worst_at = 0;
  for (size_t i = 1; i < host.console_times.size(); ++i) {
    const double lag = lag_ms(host, arm, host.console_times[i], arm.console_times[i]);
    if (lag > worst) worst = lag, worst_at = i;
  }
  EXPECT_LT(worst, kToleranceMs) << "console byte " << worst_at << " at " << sim::to_ms(host.console_times[worst_at])
                                 << " ms (host), " << sim::to_ms(arm.console_times[worst_at]) << " ms (arm)";
  return worst;
}

void expect_same_panel(const sim::Rgb565Image& host, const sim::Rgb565Image& arm) {
  ASSERT_EQ(host.width, arm.width);
  ASSERT_EQ(host.height, arm.height);
  int differing = 0;
  for (int y = 0; y < host.height; ++y) {
    for (int x = 0; x < host.width; ++x) {
      if (host.at(x, y) != arm.at(x, y) && differing++ == 0) {
        ADD_FAILURE() << "panel pixel " << x << "," << y << ": host " << host.at(x, y) << ", arm " << arm.at(x, y);
      }
    }
  }
  EXPECT_EQ(differing, 0) << "pixels that differ";
}

TEST(BackendEquivalence, SameScenarioSameOutputs) {
  const Outputs host = run_on(Kind::kHost);
  if (HasFatalFailure()) return;
  const Outputs arm = run_on(Kind::kArm);
  if (HasFatalFailure()) return;

  EXPECT_EQ(host.guest_log, "");
  EXPECT_EQ(arm.guest_log, "");
  EXPECT_TRUE(host.console == arm.console) << first_difference(host.console, arm.console);
  EXPECT_EQ(host.commands, arm.commands);
  EXPECT_EQ(host.clients, arm.clients);
  EXPECT_EQ(host.clients[0], http_response("LED on Nucleo ON") + http_response("LED on Nucleo OFF"));
  EXPECT_EQ(host.clients[1], http_response("Received invalid ctrl"));
  ASSERT_EQ(host.anchors.size(), arm.anchors.size());
  expect_same_led(host, arm);
  RecordProperty("worst_console_lag_us", static_cast<int>(expect_same_console_times(host, arm) * 1000));
  expect_same_panel(host.panel, arm.panel);
}

}  // namespace
}  // namespace app_test

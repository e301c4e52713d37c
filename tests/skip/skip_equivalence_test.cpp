// The wait-loop skipper changes how long a run takes in wall time, never what the firmware does
// or when: the real firmware with skipping off for one window of a fixed scenario (the bring-up,
// then one browser request) shows the world outside the MCU the same console bytes, module
// commands, client bytes, LED changes and panel, at the same virtual times, and ends the window
// on the same cycle with the same memory, as with skipping on throughout. The windows of the
// table together cover the whole scenario on each back end; each case runs only up to its
// window's end, where equal machine states mean equal futures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/backends.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/board.h"
#include "sim/devices/esp8266.h"
#include "sim/devices/st7789.h"

extern "C" {
extern uint8_t rx_buff_from_WiFi_module[1024];
extern volatile uint32_t uwTick;
}

namespace sim {
namespace {

using test::Kind;

// The scenario, in virtual time from reset. The bring-up has its server up by about 17 s and
// opens the control loop's first window at about 18.2 s; the answer comes about 2.9 s after
// the request, and the client closes after it.
constexpr Duration kConnectAt = milliseconds(18'500);
constexpr Duration kCloseAt = milliseconds(22'500);
constexpr const char* kRequest = "GET /?effect=1 HTTP/1.1\r\nHost: 192.168.4.1\r\n\r\n";

// Everything the outside world saw of a run, with times, and the machine's state at its end.
struct Trace {
  std::vector<std::pair<Duration, uint8_t>> console;
  std::vector<std::tuple<Duration, Duration, std::string>> commands;
  std::vector<std::pair<Duration, std::string>> client;
  std::vector<std::pair<Duration, bool>> led;
  std::vector<std::tuple<Duration, uint8_t, size_t>> panel_commands;
  std::vector<uint16_t> pixels;
  uint64_t cycles = 0;
  Duration end{0};
  std::vector<uint32_t> memory;  // the image's RAM, or the host firmware's tick and module buffer
  uint64_t skipped = 0;
  std::string guest_log;
};

// Runs the scenario up to `end`, fast-forward off in [off_from, off_to).
Trace run(Kind kind, Duration off_from, Duration off_to, Duration end) {
  Board board;
  Esp8266 module(board.clock(), &board.usart1());
  board.attach_module(&module);
  St7789 panel(board.clock(), board.guest_log());
  board.attach_display(&panel);
  Trace t;
  module.on_client_data([&](int, std::string_view bytes) { t.client.emplace_back(board.clock().now(), bytes); });
  auto cpu = test::make_backend(kind, board);

  int link = -1;
  const std::vector<std::pair<Duration, std::function<void()>>> steps = {
      {off_from, [&] { cpu->set_fast_forward(false); }},
      {off_to, [&] { cpu->set_fast_forward(true); }},
      {kConnectAt,
       [&] {
         link = module.connect();
         EXPECT_GE(link, 0) << "the server was not up at " << to_seconds(kConnectAt) << " s";
         if (link >= 0) module.client_send(link, kRequest);
       }},
      {kCloseAt,
       [&] {
         if (link >= 0) module.client_close(link);
       }},
  };
  std::vector<std::pair<Duration, const std::function<void()>*>> order;
  for (const auto& [at, fn] : steps)
    if (at < end) order.emplace_back(at, &fn);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, fn] : order) {
    if (at > board.clock().now()) cpu->run_for(at - board.clock().now());
    (*fn)();
  }
  cpu->run_for(end - board.clock().now());
  EXPECT_FALSE(cpu->halted()) << cpu->halt().text;

  for (const auto& e : board.console().bytes()) t.console.emplace_back(e.t, e.byte);
  for (const auto& c : module.commands()) t.commands.emplace_back(c.start, c.end, c.text);
  t.led = board.led().history();
  for (const auto& c : panel.commands()) t.panel_commands.emplace_back(c.t, c.code, c.data_bytes);
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 240; ++x) t.pixels.push_back(panel.pixel(x, y));
  t.cycles = board.clock().cycles();
  t.end = board.clock().now();
  if (auto* arm = dynamic_cast<ArmBackend*>(cpu.get())) {
    for (uint32_t a = ArmBackend::kRamBase; a < ArmBackend::kRamBase + ArmBackend::kRamSize; a += 4)
      t.memory.push_back(arm->read_word(a));
    t.memory.push_back(static_cast<uint32_t>(arm->instructions()));
  } else {
    t.memory.push_back(static_cast<uint32_t>(uwTick));
    for (uint8_t b : rx_buff_from_WiFi_module) t.memory.push_back(b);
  }
  t.skipped = cpu->skipped_cycles();
  t.guest_log = board.guest_log().text();
  return t;
}

struct Window {
  Kind kind;
  int from_ms, to_ms;
};

std::string window_name(const ::testing::TestParamInfo<Window>& info) {
  return std::string(test::name_of(info.param.kind)) + "_" + std::to_string(info.param.from_ms) + "_to_" +
         std::to_string(info.param.to_ms) + "ms";
}

class SkipEquivalence : public ::testing::TestWithParam<Window> {};

TEST_P(SkipEquivalence, SkippingOffInTheWindowChangesNothing) {
  const Window w = GetParam();
  const Duration from = milliseconds(w.from_ms), to = milliseconds(w.to_ms);
  const Trace on = run(w.kind, Duration::max(), Duration::max(), to);
  const Trace off = run(w.kind, from, to, to);
  EXPECT_GT(on.skipped, off.skipped) << "the window had nothing to skip: it proves nothing";
  EXPECT_EQ(on.guest_log, "");
  EXPECT_EQ(off.end, on.end);
  EXPECT_EQ(off.cycles, on.cycles);
  EXPECT_EQ(off.console, on.console);
  EXPECT_EQ(off.commands, on.commands);
  EXPECT_EQ(off.client, on.client);
  EXPECT_EQ(off.led, on.led);
  EXPECT_EQ(off.panel_commands, on.panel_commands);
  EXPECT_TRUE(off.pixels == on.pixels) << "the panel differs";
  EXPECT_TRUE(off.memory == on.memory) << "the firmware's memory differs at the window's end";
  if (w.to_ms > 21'000) {  // the request was served, in both runs
    ASSERT_FALSE(on.client.empty());
    EXPECT_NE(on.client.front().second.find("LED on Nucleo ON"), std::string::npos);
    EXPECT_EQ(on.led.size(), 1u);
  }
}

// Windows of skipping off that together cover the scenario: the display's start-up and the
// first command, the module's commands and pauses, the control loop's idle windows, the request.
INSTANTIATE_TEST_SUITE_P(Windows, SkipEquivalence,
                         ::testing::Values(Window{Kind::kHost, 0, 3'000}, Window{Kind::kHost, 3'000, 12'000},
                                           Window{Kind::kHost, 12'000, 23'000}, Window{Kind::kArm, 0, 1'500},
                                           Window{Kind::kArm, 1'500, 3'000}, Window{Kind::kArm, 3'000, 12'000},
                                           Window{Kind::kArm, 12'000, 23'000}),
                         window_name);

}  // namespace
}  // namespace sim

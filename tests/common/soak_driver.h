// The soak's traffic: the ARM image on the virtual board, driven in-process through the module
// model's network API with a seeded mix of curl-sized, browser-sized and garbage requests, each
// sent when the firmware is idle, and every answer checked against what the firmware must say.
// Free of GoogleTest, so a benchmark can run the same traffic.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/rig.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/board.h"
#include "sim/devices/esp8266.h"
#include "sim/devices/st7789.h"

namespace soak {

enum class Kind { kCurl, kBrowser, kFavicon, kGarbage };
const char* name_of(Kind kind);

// What the firmware answers a burst (the bytes of one receive window, module notices
// included) with, by the rules of its control loop: the first "effect=" and the character after
// it decide, a zero byte ends the burst, nothing past the first 1023 bytes is seen. Empty when
// the burst holds no "+IPD" (no answer is due).
std::string expected_content(std::string_view burst);
// The whole HTTP response the firmware sends for `content`.
std::string http_response(std::string_view content);

struct Figures {
  int requests = 0;  // sent when the firmware was idle
  int answered_right = 0;
  int by_kind[4] = {};  // requests of each Kind
  int wrong_by_kind[4] = {};
  int led_mismatches = 0;
  int resyncs = 0;  // connects cut by a window's end, tried again before the request
  uint32_t stack_after_bring_up = 0;
  uint32_t stack_raised_by[4] = {};  // the high-water mark after the exchanges that deepened it, by Kind
  sim::Duration virtual_time{0};     // since power-up
  int idle_gaps = 0;
  sim::Duration idle_time{0};         // in the gaps
  std::vector<std::string> failures;  // the first few, described
  sim::Duration longest_wait{0};      // from an idle-paced request to its answer's summary
  // Bursts of concurrent clients (burst()): clients that asked, had a connection refused (all
  // links taken), got one of the firmware's answers, got bytes that are none, got nothing.
  int burst_clients = 0;
  int burst_refused = 0;
  int burst_answered = 0;
  int burst_wrong = 0;
  int burst_unanswered = 0;
  sim::Duration longest_burst_wait{0};  // from a burst's requests to the last answer to come
};

class Driver {
 public:
  // The image at `elf` on a fresh board (the shared rig); `seed` picks the traffic.
  Driver(const std::string& elf, uint32_t seed);

  // Runs through the module bring-up; false (with a failure noted) if it did not end.
  bool bring_up();
  // Sends `count` requests (a browser visit counts two: the page and its favicon), with idle
  // gaps of `max_gap` at most between some of them.
  void run(int count, sim::Duration max_gap);
  // `clients` connect at once, each sends a curl request without waiting for the others, and
  // each waits up to `limit` of virtual time for its answer. The firmware takes one link per
  // receive window, so some wait for later windows, and some may go unanswered.
  void burst(int clients, sim::Duration limit);

  const Figures& figures() const { return figures_; }
  sim::Board& board() { return board_; }
  sim::ArmBackend& cpu() { return cpu_; }
  sim::Esp8266& module() { return module_; }
  sim::St7789& panel() { return panel_; }

 private:
  // A link connected at the start of a fresh window. With `aligned` (a window has just opened)
  // the connect notice joins the request's burst; otherwise the client connects, waits for the
  // firmware to report it, and then the next window has just opened.
  int open_link(std::string& burst_prefix);
  // Sends `bytes` on `link` and checks the answer; the client closes the link after it when
  // `close_after`.
  void exchange(Kind kind, int link, std::string prefix, const std::string& bytes, bool close_after);
  void fail(Kind kind, const std::string& what);

  std::string curl_request();
  std::string browser_request(char effect);
  std::string favicon_request(char effect);
  std::string garbage();

  sim::test::Rig rig_;
  sim::Board& board_ = rig_.board;
  sim::Esp8266& module_ = rig_.module;
  sim::St7789& panel_ = rig_.panel;
  sim::ArmBackend& cpu_ = rig_.arm();
  std::mt19937 rng_;
  bool aligned_ = false;
  bool led_ = false;  // what LD2 must show
  Figures figures_;
};

}  // namespace soak

// The ESP8266 model's test fixture: a 9600-baud line from the MCU, a capture of what the module
// sends back, and helpers to read its "+IPD" notices.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/serial_recorder.h"
#include "sim/core/clock.h"
#include "sim/core/serial.h"
#include "sim/devices/esp8266.h"

namespace esp8266_test {

using sim::Duration;
using sim::milliseconds;

// The MCU's end of the line: every byte the module sends, with its arrival time and rate.
using Capture = sim::test::SerialRecorder;

// The "+IPD" notices in what the module sent, and everything else; a notice still on its way
// counts with the bytes that have arrived.
struct Ipd {
  int link;
  std::string data;
};
struct Split {
  std::vector<Ipd> ipds;
  std::string rest;
};
inline Split split_ipds(const std::string& text) {
  Split out;
  size_t at = 0;
  for (size_t p; (p = text.find("\r\n+IPD,", at)) != std::string::npos;) {
    out.rest += text.substr(at, p - at);
    const size_t comma = text.find(',', p + 7), colon = text.find(':', p);
    if (colon == std::string::npos) return out;
    const size_t len = std::stoul(text.substr(comma + 1, colon - comma - 1));
    out.ipds.push_back({std::stoi(text.substr(p + 7, comma - p - 7)), text.substr(colon + 1, len)});
    at = std::min(text.size(), colon + 1 + len);
  }
  out.rest += text.substr(at);
  return out;
}

inline std::string pattern(size_t n, char first = 'a') {
  std::string s(n, first);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

class Esp8266Model : public ::testing::Test {
 protected:
  Esp8266Model() : mcu_tx(clock, 9600.0), module(clock, &mcu, &log) {
    mcu.set_clock(&clock);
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
    mcu.clear();
    mcu_tx.send(bytes.data(), bytes.size());
    run(wait);
    return mcu.text();
  }
  void bring_up_server() {
    exchange("AT+CIPMUX=1\r\n");
    exchange("AT+CIPSERVER=1,80\r\n");
    ASSERT_TRUE(module.server_listening());
    mcu.clear();
  }

  sim::Clock clock;
  sim::GuestLog log{&clock};
  Capture mcu;
  sim::SerialTransmitter mcu_tx;
  sim::Esp8266 module;
};

}  // namespace esp8266_test

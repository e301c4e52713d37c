// The host PC's terminal on USART2's TX line: every character with the virtual time it arrived.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/guest_log.h"
#include "sim/core/serial.h"

namespace sim {

class Console : public SerialSink {
 public:
  struct Entry {
    Duration t;  // when the stop bit completed
    uint8_t byte;
  };

  // bit_rate is the rate the terminal listens at; the debug probe's virtual COM port is opened
  // at 115200 baud.
  Console(Clock& clock, GuestLog& log, double bit_rate = 115200.0);

  void receive_char(uint16_t data, double bit_rate) override;

  const std::string& text() const { return text_; }
  const std::vector<Entry>& bytes() const { return bytes_; }
  bool contains(std::string_view s) const { return text_.find(s) != std::string::npos; }
  // Called for every byte as it arrives (live printing); several listeners may be added.
  void on_byte(std::function<void(uint8_t)> fn) { listeners_.push_back(std::move(fn)); }
  // Characters sent at a rate the terminal cannot decode (more than 3 % off).
  uint64_t garbled() const { return garbled_; }
  void clear();

 private:
  Clock& clock_;
  GuestLog& log_;
  double bit_rate_;
  std::string text_;
  std::vector<Entry> bytes_;
  std::vector<std::function<void(uint8_t)>> listeners_;
  uint64_t garbled_ = 0;
};

}  // namespace sim

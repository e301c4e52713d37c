// The host PC's terminal on USART2's TX line: the characters with the virtual time each arrived,
// the newest kKeep of them at least (see History), and how many came in all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/guest_log.h"
#include "sim/core/history.h"
#include "sim/core/serial.h"

namespace sim {

class Console : public SerialSink {
 public:
  struct Entry {
    Duration t;  // when the stop bit completed
    uint8_t byte;
  };

  // Characters retained at least: the firmware writes about 1 KB for a request and nothing while
  // idle, so this holds the last few dozen requests (the longest test needs 11 KB). At most
  // twice as many are held: 1.1 MB with the time stamps.
  static constexpr size_t kKeep = size_t{32} << 10;

  // bit_rate is the rate the terminal listens at; the debug probe's virtual COM port is opened
  // at 115200 baud.
  Console(Clock& clock, GuestLog& log, double bit_rate = 115200.0);

  void receive_char(uint16_t data, double bit_rate) override;

  // The retained characters, oldest first; bytes()[i] is text()[i] with its time.
  const std::string& text() const { return text_.items(); }
  const std::vector<Entry>& bytes() const { return bytes_.items(); }
  // Log position of text()[0]: the characters that fell out since power-up (or clear()).
  uint64_t start() const { return text_.dropped(); }
  // Characters received since power-up (or clear()): the log position of the next one.
  uint64_t total() const { return text_.total(); }
  // The retained characters from log position `from` on (from start() if older).
  std::string_view since(uint64_t from) const;
  bool contains(std::string_view s) const { return text().find(s) != std::string::npos; }
  // How many characters are retained at least (kKeep by default).
  void set_keep(size_t characters);
  // Called for every byte as it arrives (live printing); several listeners may be added.
  void on_byte(std::function<void(uint8_t)> fn) { listeners_.push_back(std::move(fn)); }
  // Characters sent at a rate the terminal cannot decode (more than 3 % off).
  uint64_t garbled() const { return garbled_; }
  void clear();

 private:
  Clock& clock_;
  GuestLog& log_;
  double bit_rate_;
  History<char, std::string> text_{kKeep};
  History<Entry> bytes_{kKeep};
  std::vector<std::function<void(uint8_t)>> listeners_;
  uint64_t garbled_ = 0;
};

}  // namespace sim

// A UART line as the devices on either end see it: whole characters at a bit rate.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>

#include "sim/core/clock.h"
#include "sim/core/timer.h"

namespace sim {

// A UART receiver samples each bit in its middle by its own clock: over the ten bits of a
// character it decodes a sender up to about 3 % off its own rate, and garbles one further off.
// Every receiver on the board (USART, terminal, module) judges a character by this one check.
inline constexpr double kSerialRateTolerance = 0.03;
inline bool serial_rate_matches(double sender_rate, double receiver_rate) {
  return std::fabs(sender_rate / receiver_rate - 1.0) <= kSerialRateTolerance;
}

// The receiving end of one direction of a serial line. Called at the moment the character's
// stop bit has completed; bit_rate is the sender's, so a receiver can tell a rate mismatch.
class SerialSink {
 public:
  virtual ~SerialSink() = default;
  virtual void receive_char(uint16_t data, double bit_rate) = 0;
};

// A probe on one direction of a serial line (installed only when something records the line):
// told of each character, start bit, 8 data bits LSB first and stop bit, when its start bit
// begins on the line.
class SerialTap {
 public:
  virtual ~SerialTap() = default;
  virtual void serial_char(Duration start, uint16_t data, double bit_rate) = 0;
};

// A device at the far end of one of the board's serial lines: it takes characters on its RX, and
// its own sending side can be probed, so a recorder of the pins sees what it sends without
// knowing which device it is.
class SerialDevice : public SerialSink {
 public:
  // Told of each character the device sends; null removes the probe.
  virtual void tap_tx(SerialTap* tap) = 0;
};

// Sends queued characters to a sink back to back at a fixed rate and frame length, the way a
// device's UART does with no flow control.
class SerialTransmitter {
 public:
  SerialTransmitter(Clock& clock, double bit_rate, unsigned bits_per_char = 10)
      : clock_(clock), bit_rate_(bit_rate), bits_per_char_(bits_per_char) {}

  void connect(SerialSink* sink) { sink_ = sink; }
  void tap(SerialTap* tap) { tap_ = tap; }
  void send(uint8_t byte);
  void send(const void* data, size_t n);
  bool idle() const { return queue_.empty() && !busy_; }
  size_t pending() const { return queue_.size(); }
  double bit_rate() const { return bit_rate_; }
  Duration char_time() const;

 private:
  // The clock fires events at the end of a chunk of cycles, so an event can run a little late:
  // each character is timed from the previous stop bit, not from the event's run time.
  void start_next(Duration line_free_at);

  Clock& clock_;
  double bit_rate_;
  unsigned bits_per_char_;
  SerialSink* sink_ = nullptr;
  SerialTap* tap_ = nullptr;
  std::deque<uint8_t> queue_;
  bool busy_ = false;
  Timer stop_bit_{clock_};  // the end of the character on the line
};

}  // namespace sim

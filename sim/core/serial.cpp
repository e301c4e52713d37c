// Serial line helpers.
#include "sim/core/serial.h"

#include <cmath>

namespace sim {

Duration SerialTransmitter::char_time() const {
  return Duration(static_cast<uint64_t>(std::llround(bits_per_char_ * 1e12 / bit_rate_)));
}

void SerialTransmitter::send(uint8_t byte) {
  queue_.push_back(byte);
  if (!busy_) start_next(clock_.now());
}

void SerialTransmitter::send(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) queue_.push_back(p[i]);
  if (!busy_) start_next(clock_.now());
}

void SerialTransmitter::start_next(Duration line_free_at) {
  if (queue_.empty()) {
    busy_ = false;
    return;
  }
  busy_ = true;
  const uint8_t byte = queue_.front();
  queue_.pop_front();
  const Duration stop_bit_end = line_free_at + char_time();
  if (tap_ != nullptr) tap_->serial_char(line_free_at, byte, bit_rate_);
  stop_bit_.arm_at(stop_bit_end, [this, byte, stop_bit_end] {
    if (sink_ != nullptr) sink_->receive_char(byte, bit_rate_);
    start_next(stop_bit_end);
  });
}

}  // namespace sim

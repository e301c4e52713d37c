// The host PC's terminal on USART2.
#include "sim/devices/console.h"

#include <cmath>

namespace sim {

namespace {
// A UART receiver samples mid-bit; over the ten bits of a character it tolerates about 3 %.
constexpr double kRateTolerance = 0.03;
}  // namespace

Console::Console(Clock& clock, GuestLog& log, double bit_rate) : clock_(clock), log_(log), bit_rate_(bit_rate) {}

void Console::receive_char(uint16_t data, double bit_rate) {
  // A terminal at the wrong rate shows rubbish. The byte is still recorded as sent, so a test
  // sees what the firmware meant; the mismatch itself goes to the guest log (once).
  if (std::fabs(bit_rate - bit_rate_) > kRateTolerance * bit_rate_) {
    if (garbled_++ == 0)
      log_.report("console", "character sent at %.0f baud but the host terminal listens at %.0f baud",
                  bit_rate, bit_rate_);
  }
  const auto byte = static_cast<uint8_t>(data);
  bytes_.push_back({clock_.now(), byte});
  text_.push_back(static_cast<char>(byte));
  for (auto& fn : listeners_) fn(byte);
}

void Console::clear() {
  text_.clear();
  bytes_.clear();
  garbled_ = 0;
}

}  // namespace sim

// The host PC's terminal on USART2.
#include "sim/devices/console.h"

namespace sim {

Console::Console(Clock& clock, GuestLog& log, double bit_rate) : clock_(clock), log_(log), bit_rate_(bit_rate) {}

void Console::receive_char(uint16_t data, double bit_rate) {
  // A terminal at the wrong rate shows rubbish. The byte is still recorded as sent, so a test
  // sees what the firmware meant; the mismatch itself goes to the guest log (once).
  if (!serial_rate_matches(bit_rate, bit_rate_)) {
    if (garbled_++ == 0)
      log_.report("console", "character sent at %.0f baud but the host terminal listens at %.0f baud", bit_rate,
                  bit_rate_);
  }
  const auto byte = static_cast<uint8_t>(data);
  bytes_.push({clock_.now(), byte});
  text_.push(static_cast<char>(byte));
  for (auto& fn : listeners_) fn(byte);
}

std::string_view Console::since(uint64_t from) const {
  const uint64_t at = from > start() ? from - start() : 0;
  return at >= text().size() ? std::string_view() : std::string_view(text()).substr(static_cast<size_t>(at));
}

void Console::set_keep(size_t characters) {
  text_.set_keep(characters);
  bytes_.set_keep(characters);
}

void Console::clear() {
  text_.clear();
  bytes_.clear();
  garbled_ = 0;
}

}  // namespace sim

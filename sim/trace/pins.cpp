// Pin names and lists of them.
#include "sim/trace/pins.h"

#include <algorithm>
#include <array>

namespace sim::trace {

namespace {
constexpr std::array<const char*, kPinCount> kNames = {"PA9", "PA10", "PA2", "PA3", "PB3", "PA7",
                                                       "PB6", "PA8",  "PC7", "PA5", "PC13"};
}  // namespace

// cppcheck-suppress CastIntegerToAddressAtReturn ; kNames holds pointers: cppcheck 2.10 misreads the std::array
const char* name_of(Pin pin) { return kNames[static_cast<size_t>(pin)]; }

std::string pin_names() {
  std::string names;
  for (const char* name : kNames) names += (names.empty() ? "" : ",") + std::string(name);
  return names;
}

std::optional<PinSet> parse_pins(std::string_view list, std::string& error) {
  PinSet pins;
  size_t from = 0;
  while (from <= list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const std::string_view name = list.substr(from, comma - from);
    size_t i = 0;
    while (i < kPinCount && name != kNames[i]) ++i;
    if (i == kPinCount) {
      error = (name.empty() ? std::string("an empty pin name") : "no pin '" + std::string(name) + "'") +
              " in the list '" + std::string(list) + "'; the pins that can be traced are " + pin_names();
      return std::nullopt;
    }
    pins.set(i);
    from = comma + 1;
  }
  return pins;
}

}  // namespace sim::trace

// The board's pins that a trace can record, by name.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::trace {

// The pins a trace records, in the order of the file's wires.
enum class Pin : uint8_t { kPA9, kPA10, kPA2, kPA3, kPB3, kPA7, kPB6, kPA8, kPC7, kPA5, kPC13 };
inline constexpr size_t kPinCount = 11;
using PinSet = std::bitset<kPinCount>;

// "PA9", "PA10", ...
const char* name_of(Pin pin);
// All pin names, comma-separated, for messages.
std::string pin_names();
// A comma-separated list of pin names (case as written above); on an unknown or empty name
// returns nullopt and sets `error` to what was wrong and the valid names.
std::optional<PinSet> parse_pins(std::string_view list, std::string& error);
inline PinSet all_pins() { return PinSet().set(); }

}  // namespace sim::trace

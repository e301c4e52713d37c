// GPIO port model.
//
// Pin levels: an output drives its ODR bit (an open-drain output released high shows the outside
// level); inputs and alternate-function pins show what drives them from outside, else their pull
// (floating reads low); analog pins read 0 in IDR. What a peripheral drives on an alternate-function
// pin is not modelled here: the peripheral models deliver their data to the devices directly.
// The pin lock (LCKR) is not modelled.
#include "sim/periph/gpio.h"

#include <array>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kIdr = 0x10, kOdr = 0x14,
                   kBsrr = 0x18, kLckr = 0x1C, kAfrl = 0x20, kAfrh = 0x24, kBrr = 0x28;

constexpr std::array<RegDef, 11> gpio_table(uint32_t moder, uint32_t ospeedr, uint32_t pupdr) {
  return {{
      {kModer, "MODER", moder, 0xFFFFFFFF, Access::kReadWrite},
      {kOtyper, "OTYPER", 0, 0xFFFF, Access::kReadWrite},
      {kOspeedr, "OSPEEDR", ospeedr, 0xFFFFFFFF, Access::kReadWrite},
      {kPupdr, "PUPDR", pupdr, 0xFFFFFFFF, Access::kReadWrite},
      {kIdr, "IDR", 0, 0, Access::kReadOnly},
      {kOdr, "ODR", 0, 0xFFFF, Access::kReadWrite},
      {kBsrr, "BSRR", 0, 0xFFFFFFFF, Access::kWriteOnly},
      {kLckr, "LCKR", 0, 0x1FFFF, Access::kCustom},
      {kAfrl, "AFRL", 0, 0xFFFFFFFF, Access::kReadWrite},
      {kAfrh, "AFRH", 0, 0xFFFFFFFF, Access::kReadWrite},
      {kBrr, "BRR", 0, 0xFFFF, Access::kWriteOnly},
  }};
}

// Port A: PA13/PA14 in alternate function for the serial-wire debug port, SWDIO pulled up and
// SWCLK pulled down. Its OSPEEDR reset (PA13 very high speed) is UNVERIFIED: 0 is the other candidate.
constexpr auto kTableA = gpio_table(0xEBFFFCFF, 0x0C000000, 0x24000000);
// Ports B, C and H: every pin analog.
constexpr auto kTableOther = gpio_table(0xFFFFFFFF, 0, 0);

void check_pin(int pin) {
  if (pin < 0 || pin > 15) throw std::out_of_range("GPIO pin " + std::to_string(pin) + " does not exist (use 0..15)");
}

}  // namespace

std::span<const RegDef> Gpio::table_for(char port) {
  if (port == 'A') return kTableA;
  if (port == 'B' || port == 'C' || port == 'H') return kTableOther;
  throw std::invalid_argument(std::string("no GPIO port ") + port + " on this board (use A, B, C or H)");
}

const char* Gpio::name_for(char port) {
  switch (port) {
    case 'A': return "GPIOA";
    case 'B': return "GPIOB";
    case 'C': return "GPIOC";
    default: return "GPIOH";
  }
}

Gpio::Gpio(char port, Clock& /*clock*/, GuestLog& log, std::function<bool()> clock_on)
    : RegisterBlock(name_for(port), log, table_for(port), std::move(clock_on)), port_(port) {
  update_pins();
}

unsigned Gpio::field(uint32_t offset, int pin, unsigned width) const {
  check_pin(pin);
  return (reg(offset) >> (width * static_cast<unsigned>(pin))) & ((1u << width) - 1);
}

unsigned Gpio::mode(int pin) const { return field(kModer, pin, 2); }
unsigned Gpio::speed(int pin) const { return field(kOspeedr, pin, 2); }
unsigned Gpio::pull(int pin) const { return field(kPupdr, pin, 2); }
bool Gpio::otype_od(int pin) const { return field(kOtyper, pin, 1) != 0; }

unsigned Gpio::af(int pin) const { return pin < 8 ? field(kAfrl, pin, 4) : field(kAfrh, pin - 8, 4); }

bool Gpio::external_level(int pin) const {
  if (driven_mask_ & (1u << pin)) return (driven_level_ & (1u << pin)) != 0;
  return pull(pin) == 1;
}

bool Gpio::pin_level(int pin) const {
  const bool odr = ((reg(kOdr) >> pin) & 1) != 0;
  switch (mode(pin)) {
    case kModeOutput: return odr && otype_od(pin) ? external_level(pin) : odr;
    case kModeAnalog: return false;
    default: return external_level(pin);
  }
}

bool Gpio::pad_level(int pin) const {
  check_pin(pin);
  return ((pad_levels() >> pin) & 1) != 0;
}

bool Gpio::output_level(int pin) const { return mode(pin) == kModeOutput && pin_level(pin); }
bool Gpio::input_level(int pin) const {
  check_pin(pin);
  return ((idr_ >> pin) & 1) != 0;
}

void Gpio::drive_input(int pin, bool level) {
  check_pin(pin);
  driven_mask_ |= static_cast<uint16_t>(1u << pin);
  driven_level_ = level ? (driven_level_ | (1u << pin)) : (driven_level_ & ~(1u << pin));
  update_pins();
}

void Gpio::release_input(int pin) {
  check_pin(pin);
  driven_mask_ &= static_cast<uint16_t>(~(1u << pin));
  update_pins();
}

void Gpio::on_output_change(int pin, std::function<void(bool level)> fn) {
  check_pin(pin);
  output_fns_[static_cast<size_t>(pin)].push_back(std::move(fn));
}

void Gpio::on_input_edge(std::function<void(int pin, bool rising)> fn) { edge_fns_.push_back(std::move(fn)); }

void Gpio::tap(PinTap* tap) {
  tap_ = tap;
  pads_ = pad_levels();
}

// All sixteen pads at once (the tap runs at every write to the port): an output drives its ODR
// bit, an open-drain one released high shows the outside level; other pins show the outside.
uint16_t Gpio::pad_levels() const {
  const uint32_t moder = reg(kModer), pupdr = reg(kPupdr), odr = reg(kOdr), od = reg(kOtyper);
  uint32_t outputs = 0, pull_ups = 0;
  for (unsigned pin = 0; pin < 16; ++pin) {
    if (((moder >> (2 * pin)) & 3) == kModeOutput) outputs |= 1u << pin;
    if (((pupdr >> (2 * pin)) & 3) == 1) pull_ups |= 1u << pin;
  }
  const uint32_t outside = (driven_mask_ & driven_level_) | (~driven_mask_ & pull_ups);
  const uint32_t driven = odr & (~od | outside);
  return static_cast<uint16_t>((outputs & driven) | (~outputs & outside));
}

void Gpio::report_pads() {
  const uint16_t now = pad_levels(), changed = now ^ pads_;
  pads_ = now;
  for (int pin = 0; pin < 16; ++pin)
    if (changed & (1u << pin)) tap_->pin_changed(port_, pin, (now >> pin) & 1);
}

uint32_t Gpio::value_of(uint32_t offset) const { return offset == kIdr ? idr_ : RegisterBlock::value_of(offset); }

void Gpio::on_write(uint32_t offset, uint32_t /*old*/, uint32_t written) {
  switch (offset) {
    case kBsrr: set_reset(written & 0xFFFF, written >> 16); break;
    case kBrr: set_reset(0, written); break;
    case kLckr: report_unmodelled("LCKR", "the pin configuration lock (the write is ignored)"); return;
    default: break;
  }
  update_pins();
}

// BSRR: when a pin's set and reset bits are both written, set wins (UNVERIFIED in our facts, the
// usual rule of this GPIO).
void Gpio::reset() {
  RegisterBlock::reset();
  const uint16_t was_high = out_levels_;
  out_levels_ = 0;
  for (int pin = 0; pin < 16; ++pin)
    if (was_high & (1u << pin))
      for (auto& fn : output_fns_[static_cast<size_t>(pin)]) fn(false);
  update_pins();
}

void Gpio::set_reset(uint32_t set_mask, uint32_t reset_mask) {
  reg(kOdr) = ((reg(kOdr) & ~reset_mask) | set_mask) & 0xFFFF;
}

// Recomputes IDR and the driven levels, then tells the listeners what changed.
void Gpio::update_pins() {
  uint16_t idr = 0, outputs = out_levels_, edges = 0, out_changes = 0;
  for (int pin = 0; pin < 16; ++pin) {
    const uint16_t bit = static_cast<uint16_t>(1u << pin);
    const bool level = pin_level(pin);
    if (level) idr |= bit;
    const unsigned m = mode(pin);
    if (m == kModeOutput && level != ((outputs & bit) != 0)) {
      outputs ^= bit;
      out_changes |= bit;
    }
    if ((m == kModeInput || m == kModeAf) && ((idr ^ idr_) & bit)) edges |= bit;
  }
  idr_ = idr;
  out_levels_ = outputs;
  for (int pin = 0; pin < 16; ++pin) {
    const uint16_t bit = static_cast<uint16_t>(1u << pin);
    if (out_changes & bit)
      for (auto& fn : output_fns_[static_cast<size_t>(pin)]) fn((outputs & bit) != 0);
    if (edges & bit)
      for (auto& fn : edge_fns_) fn(pin, (idr & bit) != 0);
  }
  if (tap_ != nullptr) report_pads();
}

}  // namespace sim

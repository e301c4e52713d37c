// NVIC model. The device lines are level-sensitive, as on the Cortex-M0+: an interrupt is pending
// while its line is high and it is not active, and a rising edge pends it even while its handler
// runs; entry clears pending, return pends it again if the line is still high. ICPR cannot clear
// the pending state of an interrupt whose line is still high (it is at once pending again), and
// ISPR pends an interrupt whatever its line does. Enabling an interrupt is no guest error by
// itself: on this board every vector without a handler is the default handler, whose endless
// loop the back ends report as a halt.
#include "sim/periph/nvic.h"

#include <array>

namespace sim {

namespace {

constexpr uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIpr0 = 0x300;

constexpr std::array<RegDef, 12> make_table() {
  std::array<RegDef, 12> t{{
      {kIser, "ISER", 0, 0xFFFFFFFF, Access::kCustom},
      {kIcer, "ICER", 0, 0xFFFFFFFF, Access::kCustom},
      {kIspr, "ISPR", 0, 0xFFFFFFFF, Access::kCustom},
      {kIcpr, "ICPR", 0, 0xFFFFFFFF, Access::kCustom},
  }};
  constexpr const char* kNames[] = {"IPR0", "IPR1", "IPR2", "IPR3", "IPR4", "IPR5", "IPR6", "IPR7"};
  // Two priority bits per byte; IPR takes word accesses only on ARMv6-M.
  for (uint32_t i = 0; i < 8; ++i) t[4 + i] = {kIpr0 + 4 * i, kNames[i], 0, 0xC0C0C0C0, Access::kMasked, true};
  return t;
}

constexpr auto kTable = make_table();

uint32_t bit_of(unsigned irq) { return irq < Nvic::kIrqs ? 1u << irq : 0; }

}  // namespace

Nvic::Nvic(Clock& /*clock*/, GuestLog& log) : RegisterBlock("NVIC", log, kTable) {}

uint8_t Nvic::priority(unsigned irq) const {
  if (irq >= kIrqs) return 0;
  return static_cast<uint8_t>(peek(kIpr0 + 4 * (irq / 4)) >> (8 * (irq % 4)));
}

void Nvic::set_line(unsigned irq, bool level) {
  const uint32_t b = bit_of(irq);
  if (level && !(lines_ & b)) pending_ |= b;  // rising edge
  lines_ = level ? (lines_ | b) : (lines_ & ~b);
}

void Nvic::activate(unsigned irq) {
  const uint32_t b = bit_of(irq);
  pending_ &= ~b;
  active_ |= b;
}

void Nvic::deactivate(unsigned irq) {
  const uint32_t b = bit_of(irq);
  active_ &= ~b;
  if (lines_ & b) pending_ |= b;
}

uint32_t Nvic::value_of(uint32_t offset) const {
  switch (offset) {
    case kIser:
    case kIcer: return enabled_;
    case kIspr:
    case kIcpr: return pending_;
    default: return RegisterBlock::value_of(offset);
  }
}

void Nvic::on_write(uint32_t offset, uint32_t /*old*/, uint32_t written) {
  switch (offset) {
    case kIser: enabled_ |= written; break;
    case kIcer: enabled_ &= ~written; break;
    case kIspr: pending_ |= written; break;
    case kIcpr: pending_ &= ~(written & ~lines_); break;
    default: break;
  }
}

}  // namespace sim

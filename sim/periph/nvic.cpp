// NVIC model. It records enables, pending bits and priorities of the 32 device interrupts but
// delivers none: this firmware enables none (every device vector leads to the default handler's
// endless loop), so an enable is reported.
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

}  // namespace

Nvic::Nvic(Clock& /*clock*/, GuestLog& log) : RegisterBlock("NVIC", log, kTable) {}

uint8_t Nvic::priority(int irq) const {
  if (irq < 0 || irq > 31) return 0;
  const auto n = static_cast<uint32_t>(irq);
  return static_cast<uint8_t>(peek(kIpr0 + 4 * (n / 4)) >> (8 * (n % 4)));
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
    case kIser:
      for (unsigned irq = 0; irq < 32; ++irq)
        if ((written & ~enabled_) & (1u << irq))
          report("ISER: IRQ %u enabled; device interrupts are not modelled and its vector is the default handler", irq);
      enabled_ |= written;
      break;
    case kIcer: enabled_ &= ~written; break;
    case kIspr:
      if (written & ~pending_) report_unmodelled("ISPR", "a device interrupt's pending bit");
      pending_ |= written;
      break;
    case kIcpr: pending_ &= ~written; break;
    default: break;
  }
}

}  // namespace sim

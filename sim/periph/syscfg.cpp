// SYSCFG model. Only the EXTI port selection is modelled; the memory remap (CFGR1), CFGR2/CFGR3
// and the comparators share this block but are not modelled (their offsets are reported).
#include "sim/periph/syscfg.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr uint32_t kExticr1 = 0x08;
constexpr unsigned kLastPortCode = 5;  // PH

constexpr RegDef kTable[] = {
    {0x08, "EXTICR1", 0, 0xFFFF, Access::kReadWrite},
    {0x0C, "EXTICR2", 0, 0xFFFF, Access::kReadWrite},
    {0x10, "EXTICR3", 0, 0xFFFF, Access::kReadWrite},
    {0x14, "EXTICR4", 0, 0xFFFF, Access::kReadWrite},
};

}  // namespace

Syscfg::Syscfg(Clock& /*clock*/, GuestLog& log, std::function<bool()> clock_on)
    : RegisterBlock("SYSCFG", log, kTable, std::move(clock_on)) {}

unsigned Syscfg::exti_port(int line) const {
  if (line < 0 || line > 15)
    throw std::out_of_range("EXTI line " + std::to_string(line) + " has no port selection (0..15)");
  const uint32_t exticr = reg(kExticr1 + 4 * static_cast<uint32_t>(line / 4));
  return (exticr >> (4 * (line % 4))) & 0xF;
}

void Syscfg::on_write(uint32_t offset, uint32_t /*old*/, uint32_t /*written*/) {
  const uint32_t exticr = reg(offset);
  for (unsigned i = 0; i < 4; ++i)
    if (((exticr >> (4 * i)) & 0xF) > kLastPortCode)
      report("%s: port code %u for EXTI line %u names no port of this chip (0 PA .. 5 PH)", reg_name(offset),
             (exticr >> (4 * i)) & 0xF, (offset - kExticr1) + i);
}

}  // namespace sim

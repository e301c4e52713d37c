// EXTI model. Events (EMR) are stored but wake nothing: there is no low-power mode here.
#include "sim/periph/exti.h"

namespace sim {

namespace {

constexpr uint32_t kImr = 0x00, kEmr = 0x04, kRtsr = 0x08, kFtsr = 0x0C, kSwier = 0x10, kPr = 0x14;
// Lines with a configurable edge: 0-15 (GPIO), 16 PVD, 17 RTC alarm, 19-22 RTC and comparators.
// The others are direct lines of peripherals, which have no trigger or pending bit.
constexpr uint32_t kConfigurable = 0x007BFFFF;
// clang-format off

constexpr RegDef kTable[] = {
    // 0xFF84_0000 (direct lines unmasked) is the SVD's reset value, UNVERIFIED in the manual text.
    {kImr, "IMR", 0xFF840000, 0xFFFFFFFF, Access::kReadWrite},
    {kEmr, "EMR", 0, 0xFFFFFFFF, Access::kReadWrite},
    {kRtsr, "RTSR", 0, kConfigurable, Access::kReadWrite},
    {kFtsr, "FTSR", 0, kConfigurable, Access::kReadWrite},
    {kSwier, "SWIER", 0, kConfigurable, Access::kCustom},
    {kPr, "PR", 0, kConfigurable, Access::kWrite1Clear},
    // clang-format on
};

}  // namespace

Exti::Exti(Clock& /*clock*/, GuestLog& log) : RegisterBlock("EXTI", log, kTable) {}

// The pending bit follows the edge detector whatever IMR says; IMR only gates the request to the
// NVIC. That is the EXTI block diagram's reading (the manual text does not say it outright:
// UNVERIFIED); it makes no difference for a line that is unmasked, like the button's.
void Exti::line_edge(int line, bool rising) {
  if (line < 0 || line > 31) return;
  const uint32_t bit = 1u << line;
  if ((bit & kConfigurable) == 0) return;
  if (reg(rising ? kRtsr : kFtsr) & bit) reg(kPr) |= bit;
}

void Exti::on_write(uint32_t offset, uint32_t /*old*/, uint32_t written) {
  if (offset == kSwier) {
    // A 0 -> 1 write raises the line's pending bit; the SWIER bit stays set until PR is cleared.
    reg(kPr) |= written & ~reg(kSwier);
    reg(kSwier) |= written;
  } else if (offset == kPr) {
    reg(kSwier) &= ~written;
  }
}

}  // namespace sim

// PWR model. Only the voltage scaling is modelled; low-power modes, the PVD and the wake-up pins are not.
#include "sim/periph/pwr.h"

namespace sim {

namespace {

constexpr uint32_t kCr = 0x00, kCsr = 0x04;
constexpr uint32_t kCwuf = 1u << 2, kCsbf = 1u << 3, kPvde = 1u << 4, kVos = 3u << 11, kLpRun = 1u << 14;
constexpr uint32_t kWuf = 1u << 0, kSbf = 1u << 1, kVosf = 1u << 4;

constexpr RegDef kTable[] = {
    {kCr, "CR", 0x00001000, 0x7FFF, Access::kReadWrite},
    {kCsr, "CSR", 0, 0x700, Access::kReadWrite},
};

}  // namespace

Pwr::Pwr(Clock& clock, GuestLog& log, std::function<bool()> clock_on)
    : RegisterBlock("PWR", log, kTable, std::move(clock_on)), clock_(clock) {}

int Pwr::voltage_range() const {
  switch ((reg(kCr) & kVos) >> 11) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    default: return 0;
  }
}

bool Pwr::vos_settling() const { return (reg(kCsr) & kVosf) != 0; }

void Pwr::on_write(uint32_t offset, uint32_t old, uint32_t /*written*/) {
  if (offset == kCr) write_cr(old);
}

void Pwr::write_cr(uint32_t old) {
  uint32_t& cr = reg(kCr);
  // CWUF and CSBF clear the wake-up and standby flags and always read 0.
  if (cr & kCwuf) reg(kCsr) &= ~kWuf;
  if (cr & kCsbf) reg(kCsr) &= ~kSbf;
  cr &= ~(kCwuf | kCsbf);
  if ((cr & kVos) == 0) {
    cr |= old & kVos;
    report("CR: VOS = 00 is forbidden; the voltage range is kept (write 01, 10 or 11)");
  }
  const uint32_t rose = cr & ~old;
  if (rose & kPvde) report_unmodelled("CR", "PVDE (voltage detector)");
  if (rose & kLpRun) report_unmodelled("CR", "LPRUN (low-power run)");
  if ((cr ^ old) & kVos) {
    // The regulator takes a while to reach the new level; VOSF shows it settling.
    reg(kCsr) |= kVosf;
    vos_timer_.arm_in(kVosSettle, [this] { reg(kCsr) &= ~kVosf; });
  }
}

}  // namespace sim

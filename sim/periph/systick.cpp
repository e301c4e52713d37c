// SysTick model. It counts processor clock cycles whatever CLKSOURCE says: the external reference
// (HCLK/8 on this chip) is not modelled and selecting it is reported.
#include "sim/periph/systick.h"

namespace sim {

namespace {

constexpr uint32_t kCsr = 0x00, kRvr = 0x04, kCvr = 0x08, kCalib = 0x0C;
constexpr uint32_t kEnable = 1u << 0, kTickInt = 1u << 1, kClkSource = 1u << 2, kCountFlag = 1u << 16;
constexpr uint32_t kCounterMask = 0x00FFFFFF;

constexpr RegDef kTable[] = {
    // COUNTFLAG is read-only; a write's bit 16 is ignored, so CSR may be written whole.
    {kCsr, "CSR", 0, kEnable | kTickInt | kClkSource | kCountFlag, Access::kCustom, true},
    // RVR and CVR reset to unknown values on the chip; the model starts them at 0.
    {kRvr, "RVR", 0, kCounterMask, Access::kReadWrite, true},
    {kCvr, "CVR", 0, 0xFFFFFFFF, Access::kCustom, true},  // any write clears it
    // SKEW set, no TENMS given (UNVERIFIED for this chip).
    {kCalib, "CALIB", 0x40000000, 0, Access::kReadOnly, true},
};

}  // namespace

SysTick::SysTick(Clock& clock, GuestLog& log) : RegisterBlock("SysTick", log, kTable), clock_(clock) {
  clock_.add_cycle_listener(this);
}

SysTick::~SysTick() { clock_.remove_cycle_listener(this); }

uint32_t SysTick::reload() const { return reg(kRvr) & kCounterMask; }
bool SysTick::enabled() const { return (reg(kCsr) & kEnable) != 0; }
bool SysTick::tick_interrupt() const { return (reg(kCsr) & kTickInt) != 0; }
uint32_t SysTick::current() const { return reg(kCvr); }

uint64_t SysTick::cycles_to_wrap() const {
  if (!enabled() || reload() == 0) return UINT64_MAX;
  return current() == 0 ? reload() + 1ull : current();
}

// The counter steps once a cycle: from 0 it loads RELOAD, otherwise it decrements; reaching 0
// (from 1) sets COUNTFLAG and, with TICKINT, pends the exception. So the period is RELOAD + 1.
// A long step of n cycles is worked out arithmetically, counting every wrap inside it.
void SysTick::on_cycles(uint64_t n) {
  if (!enabled() || n == 0) return;
  uint32_t& cvr = reg(kCvr);
  const uint64_t reload = this->reload();
  if (reload == 0) {  // RELOAD = 0 never counts to 0 from 1: no tick
    cvr = 0;
    return;
  }
  if (cvr == 0) {
    cvr = static_cast<uint32_t>(reload);
    --n;
  }
  if (n < cvr) {
    cvr -= static_cast<uint32_t>(n);
    return;
  }
  n -= cvr;
  const uint64_t period = reload + 1;
  count_to_zero(1 + n / period);
  const uint64_t rest = n % period;
  cvr = rest == 0 ? 0 : static_cast<uint32_t>(period - rest);
}

void SysTick::count_to_zero(uint64_t times) {
  wraps_ += times;
  reg(kCsr) |= kCountFlag;
  if (tick_interrupt()) pending_ = true;
}

void SysTick::on_read(uint32_t offset) {
  if (offset == kCsr) reg(kCsr) &= ~kCountFlag;  // reading CSR clears COUNTFLAG
}

void SysTick::on_write(uint32_t offset, uint32_t old, uint32_t written) {
  if (offset == kCsr) {
    reg(kCsr) = (reg(kCsr) & kCountFlag) | (written & (kEnable | kTickInt | kClkSource));
    write_csr(old);
  } else if (offset == kCvr) {
    reg(kCvr) = 0;
    reg(kCsr) &= ~kCountFlag;
  }
}

void SysTick::write_csr(uint32_t old) {
  const uint32_t csr = reg(kCsr);
  if ((csr & kEnable) && !(csr & kClkSource) && ((old ^ csr) & (kEnable | kClkSource)))
    report_unmodelled("CSR", "CLKSOURCE = 0 (external reference; the model keeps counting the processor clock)");
}

}  // namespace sim

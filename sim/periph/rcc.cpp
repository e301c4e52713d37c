// RCC model.
//
// Modelled: MSI (on and ready from reset, range 5), HSI16 with its divide-by-4, the system clock
// switch (SWS follows SW once the selected oscillator is ready), HPRE/PPRE1/PPRE2, the clock gates
// and the USART kernel-clock selectors. HSE, PLL, LSE, LSI and HSI48 never start here: switching
// them on is reported. Oscillator frequencies are nominal: the trim fields are stored but do not
// move the frequency.
#include "sim/periph/rcc.h"

namespace sim {

namespace {

constexpr uint32_t kCr = 0x00, kIcscr = 0x04, kCrrcr = 0x08, kCfgr = 0x0C, kCier = 0x10, kCifr = 0x14, kCicr = 0x18,
                   kIoprstr = 0x1C, kAhbrstr = 0x20, kApb2rstr = 0x24, kApb1rstr = 0x28, kIopenr = 0x2C, kAhbenr = 0x30,
                   kApb2enr = 0x34, kApb1enr = 0x38, kCcipr = 0x4C, kCsr = 0x50;

// CR
constexpr uint32_t kHsi16On = 1u << 0, kHsi16KerOn = 1u << 1, kHsi16RdyF = 1u << 2, kHsi16DivEn = 1u << 3,
                   kHsi16DivF = 1u << 4, kHsi16OutEn = 1u << 5, kMsiOn = 1u << 8, kMsiRdy = 1u << 9, kHseOn = 1u << 16,
                   kHseByp = 1u << 18, kCssHseOn = 1u << 19, kRtcPre = 3u << 20, kPllOn = 1u << 24;
constexpr uint32_t kCrWritable =
    kHsi16On | kHsi16KerOn | kHsi16DivEn | kHsi16OutEn | kMsiOn | kHseOn | kHseByp | kCssHseOn | kRtcPre | kPllOn;
// ICSCR. The calibration bytes are factory values that differ from chip to chip; these are
// plausible ones (the model's, not a particular chip's).
constexpr uint32_t kHsi16Cal = 0x7A, kMsiCal = 0x5D;
constexpr uint32_t kHsi16Trim = 0x1Fu << 8, kMsiRange = 7u << 13, kMsiTrim = 0xFFu << 24;
constexpr uint32_t kIcscrReset = kMsiCal << 16 | 5u << 13 | 16u << 8 | kHsi16Cal;
// CFGR
constexpr uint32_t kSw = 3u << 0, kSws = 3u << 2, kHpre = 0xFu << 4, kPpre1 = 7u << 8, kPpre2 = 7u << 11,
                   kMcoSel = 0xFu << 24;
constexpr uint32_t kCfgrWritable = 0x7FFDBFF3;  // every field but SWS (bits 14 and 17 are reserved)
// Enable and reset registers: the bits of the blocks this chip has in our facts.
constexpr uint32_t kIopBits = 0x9F, kAhbBits = 0x01111101, kApb2Bits = 0x00405285, kApb1Bits = 0x10264001;
constexpr uint32_t kCcipWritable = 0x3C0F;
constexpr uint32_t kUsartSelLse = 3;
// CSR: reset flags 31:24 (PINRSTF and PORRSTF after power-on; UNVERIFIED reset value), RMVF 23.
constexpr uint32_t kLsiOn = 1u << 0, kLseOn = 1u << 8, kRmvf = 1u << 23, kResetFlags = 0xFFu << 24;
constexpr uint32_t kCsrWritable = 0x008F3D01;

constexpr RegDef kTable[] = {
    {kCr, "CR", kMsiOn | kMsiRdy, kCrWritable, Access::kReadWrite},
    {kIcscr, "ICSCR", kIcscrReset, kHsi16Trim | kMsiRange | kMsiTrim, Access::kReadWrite},
    {kCrrcr, "CRRCR", 0, 0x1, Access::kReadWrite},
    {kCfgr, "CFGR", 0, kCfgrWritable, Access::kReadWrite},
    {kCier, "CIER", 0, 0xFF, Access::kReadWrite},
    {kCifr, "CIFR", 0, 0, Access::kReadOnly},
    {kCicr, "CICR", 0, 0x1FF, Access::kWriteOnly},
    {kIoprstr, "IOPRSTR", 0, kIopBits, Access::kReadWrite},
    {kAhbrstr, "AHBRSTR", 0, kAhbBits, Access::kReadWrite},
    {kApb2rstr, "APB2RSTR", 0, kApb2Bits, Access::kReadWrite},
    {kApb1rstr, "APB1RSTR", 0, kApb1Bits, Access::kReadWrite},
    {kIopenr, "IOPENR", 0, kIopBits, Access::kReadWrite},
    // MIFEN (the flash interface clock) is on from reset (UNVERIFIED: not in our facts).
    {kAhbenr, "AHBENR", 1u << 8, kAhbBits, Access::kReadWrite},
    {kApb2enr, "APB2ENR", 0, kApb2Bits, Access::kReadWrite},
    {kApb1enr, "APB1ENR", 0, kApb1Bits, Access::kReadWrite},
    {kCcipr, "CCIPR", 0, kCcipWritable, Access::kReadWrite},
    {kCsr, "CSR", 0x0C000000, kCsrWritable, Access::kReadWrite},
};

constexpr unsigned kSwitchCycles = 4;  // SYSCLK cycles the switch takes once the target is ready

unsigned ahb_divider(uint32_t hpre) {
  static constexpr unsigned kDiv[] = {2, 4, 8, 16, 64, 128, 256, 512};
  return hpre < 8 ? 1 : kDiv[hpre - 8];
}
unsigned apb_divider(uint32_t ppre) { return ppre < 4 ? 1 : 1u << (ppre - 3); }

}  // namespace

Rcc::Rcc(Clock& clock, GuestLog& log) : RegisterBlock("RCC", log, kTable), clock_(clock) { update_core_hz(); }

void Rcc::reset() {
  RegisterBlock::reset();
  hsi_timer_.cancel();
  switch_timer_.cancel();
  hsi_ready_at_ = Duration{0};
  update_core_hz();
}

unsigned Rcc::sws() const { return (reg(kCfgr) & kSws) >> 2; }

uint32_t Rcc::msi_hz() const {
  if ((reg(kCr) & kMsiRdy) == 0) return 0;
  return 65536u << ((reg(kIcscr) & kMsiRange) >> 13);
}

uint32_t Rcc::hsi16_hz() const {
  if ((reg(kCr) & kHsi16RdyF) == 0) return 0;
  return (reg(kCr) & kHsi16DivF) != 0 ? kHsi16Hz / 4 : kHsi16Hz;
}

uint32_t Rcc::sysclk_hz() const {
  switch (sws()) {
    case 0: return msi_hz();
    case 1: return hsi16_hz();
    default: return 0;  // HSE and PLL never run here, so SWS never shows them
  }
}

uint32_t Rcc::hclk_hz() const { return sysclk_hz() / ahb_divider((reg(kCfgr) & kHpre) >> 4); }
uint32_t Rcc::pclk1_hz() const { return hclk_hz() / apb_divider((reg(kCfgr) & kPpre1) >> 8); }
uint32_t Rcc::pclk2_hz() const { return hclk_hz() / apb_divider((reg(kCfgr) & kPpre2) >> 11); }

// USART1 (selector at bit 0) sits on APB2, USART2 (bit 2) on APB1.
uint32_t Rcc::usart_kernel_hz(unsigned sel_shift) const {
  switch ((reg(kCcipr) >> sel_shift) & 3) {
    case 0: return sel_shift == 0 ? pclk2_hz() : pclk1_hz();
    case 1: return sysclk_hz();
    case 2: return hsi16_hz();
    default: return 0;  // LSE
  }
}

bool Rcc::clock_enabled(Gate g) const {
  switch (g) {
    case Gate::kGpioA: return (reg(kIopenr) & (1u << 0)) != 0;
    case Gate::kGpioB: return (reg(kIopenr) & (1u << 1)) != 0;
    case Gate::kGpioC: return (reg(kIopenr) & (1u << 2)) != 0;
    case Gate::kGpioH: return (reg(kIopenr) & (1u << 7)) != 0;
    case Gate::kSyscfg: return (reg(kApb2enr) & (1u << 0)) != 0;
    case Gate::kSpi1: return (reg(kApb2enr) & (1u << 12)) != 0;
    case Gate::kUsart1: return (reg(kApb2enr) & (1u << 14)) != 0;
    case Gate::kUsart2: return (reg(kApb1enr) & (1u << 17)) != 0;
    case Gate::kPwr: return (reg(kApb1enr) & (1u << 28)) != 0;
  }
  return false;
}

void Rcc::fail_hsi(bool never_ready) {
  fail_hsi_ = never_ready;
  if (never_ready) {
    hsi_timer_.cancel();
  } else if ((reg(kCr) & (kHsi16On | kHsi16RdyF)) == kHsi16On && !hsi_timer_.armed()) {
    start_hsi();
  }
}

void Rcc::fail_clock_switch(bool sws_never_follows) {
  fail_switch_ = sws_never_follows;
  if (sws_never_follows) {
    switch_timer_.cancel();
  } else {
    request_switch(clock_.now());
  }
}

void Rcc::on_write(uint32_t offset, uint32_t old, uint32_t /*written*/) {
  const uint32_t now = reg(offset);
  switch (offset) {
    case kCr: write_cr(old); break;
    case kIcscr: write_icscr(old); break;
    case kCfgr: write_cfgr(old); break;
    case kCcipr: write_ccipr(); break;
    case kCsr: write_csr(old); break;
    case kCrrcr:
      if (now & ~old & 1) report_unmodelled("CRRCR", "HSI48ON (the 48 MHz oscillator)");
      break;
    case kCier:
      if ((now & ~old) != 0) report_unmodelled("CIER", "an RCC interrupt");
      break;
    case kIoprstr:
    case kAhbrstr:
    case kApb2rstr:
    case kApb1rstr:
      if ((now & ~old) != 0) report_unmodelled(reg_name(offset), "a peripheral reset");
      break;
    default: break;
  }
}

void Rcc::write_cr(uint32_t old) {
  uint32_t& cr = reg(kCr);
  const uint32_t rose = cr & ~old, fell = old & ~cr;
  if ((fell & kHsi16On) && sws() == 1) {
    cr |= kHsi16On;
    report("CR: HSI16ON cleared while HSI16 is the system clock; the hardware keeps it on");
  } else if (fell & kHsi16On) {
    cr &= ~(kHsi16RdyF | kHsi16DivF);
    hsi_timer_.cancel();
  }
  if (rose & kHsi16On) start_hsi();
  // The divider takes effect at once once HSI16 runs (the model's shortcut for a few HSI16 cycles).
  if ((cr & kHsi16RdyF) && ((cr ^ old) & kHsi16DivEn)) {
    cr = (cr & kHsi16DivEn) ? (cr | kHsi16DivF) : (cr & ~kHsi16DivF);
    update_core_hz();
  }
  if ((fell & kMsiOn) && sws() == 0) {
    cr |= kMsiOn;
    report("CR: MSION cleared while MSI is the system clock; the hardware keeps it on");
  } else if (fell & kMsiOn) {
    cr &= ~kMsiRdy;
  }
  if (rose & kMsiOn) cr |= kMsiRdy;  // MSI wakes within microseconds; the model makes it ready at once
  if (rose & kHseOn) report_unmodelled("CR", "HSEON (HSE never becomes ready here)");
  if (rose & kHseByp) report_unmodelled("CR", "HSEBYP");
  if (rose & kCssHseOn) report_unmodelled("CR", "CSSHSEON (clock security system)");
  if (rose & kPllOn) report_unmodelled("CR", "PLLON (the PLL never locks here)");
}

void Rcc::start_hsi() {
  if (fail_hsi_) return;
  hsi_ready_at_ = clock_.now() + kHsiStartup;
  hsi_timer_.arm_at(hsi_ready_at_, [this] { hsi_ready(); });
}

void Rcc::hsi_ready() {
  uint32_t& cr = reg(kCr);
  cr |= kHsi16RdyF;
  cr = (cr & kHsi16DivEn) ? (cr | kHsi16DivF) : (cr & ~kHsi16DivF);
  // A switch to HSI16 requested while it was starting goes ahead now, timed from the moment it
  // became ready (the clock may run this event late).
  request_switch(hsi_ready_at_);
}

void Rcc::write_icscr(uint32_t old) {
  if (((reg(kIcscr) ^ old) & kMsiRange) && sws() == 0) update_core_hz();
}

void Rcc::write_cfgr(uint32_t old) {
  const uint32_t cfgr = reg(kCfgr);
  if ((cfgr & kMcoSel) && !(old & kMcoSel)) report_unmodelled("CFGR", "MCOSEL (clock output)");
  if ((cfgr ^ old) & (kHpre | kPpre1 | kPpre2)) update_core_hz();
  request_switch(clock_.now());
}

void Rcc::request_switch(Duration from) {
  switch_timer_.cancel();
  const unsigned target = reg(kCfgr) & kSw;
  if (target == sws() || fail_switch_) return;
  if (target >= 2) {
    report_unimplemented("CFGR: SW selects %s, which never becomes ready in this model; SWS stays",
                         target == 2 ? "HSE" : "PLL");
    return;
  }
  const bool ready = target == 0 ? (reg(kCr) & kMsiRdy) != 0 : (reg(kCr) & kHsi16RdyF) != 0;
  if (!ready) return;  // the hardware switches once the oscillator is ready
  // write_cr keeps the running oscillator on, so SYSCLK has a rate here; checked like the UART's.
  const uint32_t hz = sysclk_hz();
  if (hz == 0) return;
  switch_timer_.arm_at(from + cycles_at(kSwitchCycles, hz), [this] { complete_switch(); });
}

void Rcc::complete_switch() {
  const uint32_t target = reg(kCfgr) & kSw;
  reg(kCfgr) = (reg(kCfgr) & ~kSws) | target << 2;
  update_core_hz();
}

void Rcc::write_ccipr() {
  const uint32_t ccipr = reg(kCcipr);
  if ((ccipr & 3) == kUsartSelLse) report_unmodelled("CCIPR", "USART1SEL = LSE");
  if (((ccipr >> 2) & 3) == kUsartSelLse) report_unmodelled("CCIPR", "USART2SEL = LSE");
}

void Rcc::write_csr(uint32_t old) {
  uint32_t& csr = reg(kCsr);
  if (csr & kRmvf) csr &= ~(kRmvf | kResetFlags);
  if ((csr & ~old) & kLsiOn) report_unmodelled("CSR", "LSION");
  if ((csr & ~old) & kLseOn) report_unmodelled("CSR", "LSEON");
}

void Rcc::update_core_hz() {
  const uint32_t hz = hclk_hz();
  if (hz != 0) clock_.set_core_hz(hz);
}

}  // namespace sim

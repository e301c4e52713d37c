// SCB model. Only SysTick's pend bits are live; PendSV, NMI, the vector fields of ICSR, the sleep
// controls and the system reset request are not modelled (setting them is reported).
#include "sim/periph/scb.h"

namespace sim {

namespace {

constexpr uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10, kCcr = 0x14, kShpr2 = 0x1C,
                   kShpr3 = 0x20;
// ICSR
constexpr uint32_t kNmiPendSet = 1u << 31, kPendSvSet = 1u << 28, kPendSvClr = 1u << 27, kPendStSet = 1u << 26,
                   kPendStClr = 1u << 25;
constexpr uint32_t kSysTickException = 15;
// AIRCR
constexpr uint32_t kVectKey = 0x05FA, kSysResetReq = 1u << 2, kVectClrActive = 1u << 1;

constexpr RegDef kTable[] = {
    {kCpuid, "CPUID", 0x410CC601, 0, Access::kReadOnly},  // Cortex-M0+ r0p1
    {kIcsr, "ICSR", 0, kNmiPendSet | kPendSvSet | kPendSvClr | kPendStSet | kPendStClr, Access::kCustom},
    {kVtor, "VTOR", 0, 0xFFFFFF80, Access::kReadWrite},
    // Reads show VECTKEYSTAT 0xFA05 and little-endian; writes need VECTKEY 0x05FA.
    {kAircr, "AIRCR", 0xFA050000, 0xFFFF0000 | kSysResetReq | kVectClrActive, Access::kCustom},
    {kScr, "SCR", 0, 0x16, Access::kReadWrite},
    {kCcr, "CCR", 0x00000208, 0, Access::kReadOnly},  // STKALIGN and UNALIGN_TRP, fixed on the M0+
    // Two priority bits per byte; the other bits read 0 and ignore writes. Word access only on ARMv6-M.
    {kShpr2, "SHPR2", 0, 0xC0000000, Access::kMasked, true},
    {kShpr3, "SHPR3", 0, 0xC0C00000, Access::kMasked, true},
};

}  // namespace

Scb::Scb(Clock& /*clock*/, GuestLog& log, SysTick& systick) : RegisterBlock("SCB", log, kTable), systick_(systick) {}

uint32_t Scb::value_of(uint32_t offset) const {
  if (offset != kIcsr) return RegisterBlock::value_of(offset);
  // PENDSTSET reads the pend state; VECTPENDING names SysTick when it is the one pending.
  return systick_.pending() ? (kPendStSet | kSysTickException << 12) : 0;
}

void Scb::on_write(uint32_t offset, uint32_t /*old*/, uint32_t written) {
  if (offset == kIcsr) write_icsr(written);
  if (offset == kAircr) write_aircr(written);
}

void Scb::write_icsr(uint32_t written) {
  if ((written & kPendStSet) && (written & kPendStClr))
    report("ICSR: PENDSTSET and PENDSTCLR written together (the architecture leaves that unpredictable)");
  if (written & kPendStSet) systick_.set_pending();
  if (written & kPendStClr) systick_.clear_pending();
  if (written & kPendSvSet) report_unmodelled("ICSR", "PENDSVSET (PendSV)");
  if (written & kNmiPendSet) report_unmodelled("ICSR", "NMIPENDSET (NMI)");
}

void Scb::write_aircr(uint32_t written) {
  if ((written >> 16) != kVectKey) {
    report("AIRCR written without VECTKEY 0x05FA in bits 31:16 (0x%08X): ignored, as on the chip", written);
    return;
  }
  if (written & kSysResetReq) report_unmodelled("AIRCR", "SYSRESETREQ (system reset)");
  if (written & kVectClrActive) report_unmodelled("AIRCR", "VECTCLRACTIVE (debug only)");
}

}  // namespace sim

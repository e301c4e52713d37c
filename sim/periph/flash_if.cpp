// Flash interface model. Flash timing is not modelled: LATENCY, prefetch, pre-read and the buffer
// change no access times here; LATENCY is recorded so tests can check the wait states never rose.
// The programming and option-byte registers are not modelled (their offsets are reported).
#include "sim/periph/flash_if.h"

namespace sim {

namespace {

constexpr uint32_t kAcr = 0x00;
constexpr uint32_t kLatency = 1u << 0, kPrften = 1u << 1, kSleepPd = 1u << 3, kRunPd = 1u << 4, kDisabBuf = 1u << 5,
                   kPreRead = 1u << 6;

constexpr RegDef kTable[] = {
    {kAcr, "ACR", 0, kLatency | kPrften | kSleepPd | kRunPd | kDisabBuf | kPreRead, Access::kReadWrite},
};

}  // namespace

FlashIf::FlashIf(Clock& /*clock*/, GuestLog& log) : RegisterBlock("FLASH", log, kTable) {}

void FlashIf::on_write(uint32_t offset, uint32_t old, uint32_t /*written*/) {
  if (offset != kAcr) return;
  const uint32_t acr = reg(kAcr);
  if (acr & kLatency) latency_ever_set_ = true;
  const uint32_t rose = acr & ~old;
  if (rose & kSleepPd) report_unmodelled("ACR", "SLEEP_PD (flash power-down in sleep)");
  if (rose & kRunPd) report_unmodelled("ACR", "RUN_PD (flash power-down in run mode)");
}

}  // namespace sim

// The Unicorn engine and the emulator memory of the ARM back end.
#include "sim/backend/arm/arm_engine.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

constexpr uint32_t kPage = 0x1000;  // Unicorn maps whole 4 KB pages

uint8_t* alloc_pages(size_t bytes) {
  void* p = std::aligned_alloc(kPage, bytes);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("Unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

void ArmEngine::Free::operator()(uint8_t* p) const { std::free(p); }

ArmEngine::ArmEngine() : flash_(alloc_pages(kFlashSize)), ram_(alloc_pages(kRamSize)) {
  std::memset(flash_.get(), 0xFF, kFlashSize);  // erased flash
  std::memset(ram_.get(), 0, kRamSize);
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
  // Must come before any mapping or register access: the first of those fixes the CPU model
  // (an M33 for MCLASS otherwise).
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "select Cortex-M0");
  // BOOT0 low: the boot alias at 0 shows main flash, so the core fetches its vectors there.
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.get()), "map flash");
  check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.get()), "map the boot alias");
  // Unicorn 2.0.1 sends every store to RAM down its slow path (dirty tracking for translated
  // code that never settles: a few hundred ns a store here). RAM as MMIO would make every
  // load as slow, which costs the firmware more.
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.get()), "map RAM");
}

ArmEngine::~ArmEngine() {
  if (uc_ != nullptr) uc_close(uc_);
}

uint8_t* ArmEngine::host_address(uint32_t addr, uint32_t bytes) const {
  if (addr < kFlashSize && kFlashSize - addr >= bytes) return flash_.get() + addr;
  if (addr >= kFlashBase && addr - kFlashBase < kFlashSize && kFlashSize - (addr - kFlashBase) >= bytes)
    return flash_.get() + (addr - kFlashBase);
  if (addr >= kRamBase && addr - kRamBase < kRamSize && kRamSize - (addr - kRamBase) >= bytes)
    return ram_.get() + (addr - kRamBase);
  return nullptr;
}

uint32_t ArmEngine::read_word(uint32_t addr) const {
  const uint8_t* p = host_address(addr, 4);
  if (p == nullptr) {
    char text[96];
    std::snprintf(text, sizeof text, "ArmBackend::read_word: 0x%08X is neither flash nor RAM", addr);
    throw std::out_of_range(text);
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t ArmEngine::reg(int uc_reg) const {
  uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void ArmEngine::set_reg(int uc_reg, uint32_t value) {
  if (uc_reg == UC_ARM_REG_PC) value |= 1u;  // Unicorn reads bit 0 as the Thumb state
  check(uc_reg_write(uc_, uc_reg, &value), "write a register");
}

uint32_t ArmEngine::pc() const { return reg(UC_ARM_REG_PC); }

void ArmEngine::read_state(uint32_t out[kStateWords]) const {
  static int ids[kStateWords] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,     UC_ARM_REG_R3, UC_ARM_REG_R4,
                                 UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,     UC_ARM_REG_R8, UC_ARM_REG_R9,
                                 UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12,    UC_ARM_REG_SP, UC_ARM_REG_LR,
                                 UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};
  void* ptrs[kStateWords];
  for (unsigned i = 0; i < kStateWords; ++i) {
    out[i] = 0;
    ptrs[i] = &out[i];
  }
  uc_reg_read_batch(uc_, ids, ptrs, kStateWords);
}

void ArmEngine::read_regs(uint32_t out[16]) const {
  uint32_t state[kStateWords];
  read_state(state);
  std::memcpy(out, state, 16 * sizeof(uint32_t));
}

void ArmEngine::map_mmio(uint32_t base, uint32_t size, MmioRead read, MmioWrite write, void* ctx) {
  check(uc_mmio_map(uc_, base, size, read, ctx, write, ctx), "map peripherals");
}

void ArmEngine::drop_translations() {
  uc_ctl_remove_cache(uc_, 0, kFlashSize);
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
  uc_ctl_remove_cache(uc_, kRamBase, kRamBase + kRamSize);
}

void ArmEngine::drop_translations(uint32_t addr, uint32_t n) {
  uc_ctl_remove_cache(uc_, addr, addr + n);
  if (addr < kFlashSize || addr - kFlashBase < kFlashSize) {
    const uint32_t other = addr < kFlashSize ? addr + kFlashBase : addr - kFlashBase;  // the boot alias
    uc_ctl_remove_cache(uc_, other, other + n);
  }
}

}  // namespace sim

// The emulator under the ARM back end: a Unicorn Cortex-M0 with the chip's flash and RAM as host
// memory that the back end reads without going through the engine (internal to sim/backend/arm).
#pragma once

#include <cstdint>
#include <memory>

struct uc_struct;

namespace sim {

// Flash (64 KB at 0x08000000, aliased at 0 as with BOOT0 low) and 8 KB of RAM, mapped into a
// Unicorn engine as its memory; registers by Unicorn id (UC_ARM_REG_*). Peripherals are mapped
// by whoever owns the engine (map_mmio). Needs no board: a test can run code on it alone.
class ArmEngine {
 public:
  static constexpr uint32_t kFlashBase = 0x08000000;
  static constexpr uint32_t kFlashSize = 64 * 1024;
  static constexpr uint32_t kRamBase = 0x20000000;
  static constexpr uint32_t kRamSize = 8 * 1024;
  // r0-r15, xPSR, PRIMASK: read_state's words.
  static constexpr unsigned kStateWords = 18;
  using MmioRead = uint64_t (*)(uc_struct*, uint64_t offset, unsigned size, void* ctx);
  using MmioWrite = void (*)(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* ctx);

  // Opens the engine (throws std::runtime_error saying what Unicorn refused) with flash erased.
  ArmEngine();
  ~ArmEngine();
  ArmEngine(const ArmEngine&) = delete;
  ArmEngine& operator=(const ArmEngine&) = delete;

  uc_struct* uc() const { return uc_; }
  uint8_t* flash() const { return flash_.get(); }
  uint8_t* ram() const { return ram_.get(); }
  // Host memory behind [addr, addr + bytes) when all of it is flash (or its alias) or RAM.
  uint8_t* host_address(uint32_t addr, uint32_t bytes) const;
  // A word of RAM or flash (little-endian); throws std::out_of_range elsewhere.
  uint32_t read_word(uint32_t addr) const;
  uint32_t reg(int uc_reg) const;
  void set_reg(int uc_reg, uint32_t value);
  uint32_t pc() const;
  // r0-r12, SP, LR, PC (and, for read_state, xPSR and PRIMASK) in one call to the engine.
  void read_regs(uint32_t out[16]) const;
  void read_state(uint32_t out[kStateWords]) const;
  // Maps [base, base + size) (whole 4 KB pages) to the two callbacks.
  void map_mmio(uint32_t base, uint32_t size, MmioRead read, MmioWrite write, void* ctx);
  // Forgets translated code: all of it (after the hooks change), or what holds [addr, addr + n)
  // (after the bytes change; flash in both of its places).
  void drop_translations();
  void drop_translations(uint32_t addr, uint32_t n);

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  uc_struct* uc_ = nullptr;
  std::unique_ptr<uint8_t, Free> flash_;
  std::unique_ptr<uint8_t, Free> ram_;
};

}  // namespace sim

// Where and why a run of the ARM image ends (internal to sim/backend/arm); the base Backend
// builds and keeps the Halt itself.
#pragma once

#include <cstdint>
#include <string>

#include "sim/backend/arm/arm_engine.h"
#include "sim/backend/arm/elf_image.h"
#include "sim/core/backend.h"

namespace sim {

// The instruction behind a data fault, what an engine error means, which halt an endless loop
// is (by the function it lies in), and the two looks of the endless-loop rule: a block that
// branches to itself with the same registers twice, and the once-a-millisecond look at a masked
// stretch (Backend::masked_too_long).
class ArmHalts {
 public:
  ArmHalts(const ArmEngine& engine, const ElfImage& image) : engine_(engine), image_(image) {}

  // "PC 0x08000124", the place of a halt's text.
  static std::string place(uint32_t pc);
  // The engine reports a data fault with the PC of the block's start (`block`, `size` bytes); the
  // registers, though, are those the faulting instruction used, so the block is searched for the
  // access to `addr` that matches. The block's start when none does.
  uint32_t faulting_pc(uint32_t block, uint32_t size, uint32_t addr) const;
  // What the engine's error `err` (uc_err) at `at` means to the user.
  std::string engine_error(int err, uint32_t at) const;
  // A loop in HardFault_Handler or NMI_Handler is a hard fault, in Default_Handler an interrupt
  // without a handler, elsewhere a masked loop.
  Halt::Reason reason_for_loop(uint32_t addr) const;
  // A block that branched to itself without a store or a peripheral access, with nothing that
  // can interrupt it: true when it starts with the same registers (flags included) as the last
  // time, so every later pass is the same. disarm() when anything else ran in between.
  bool repeats();
  void disarm() { armed_ = false; }
  // Whether the masked-loop rule is due for a look at `now`: once a millisecond (a PRIMASK read
  // is not free, and the limit is ten of them).
  bool masked_look_due(Duration now);
  // Processor reset.
  void reset();

 private:
  const ArmEngine& engine_;
  const ElfImage& image_;
  uint32_t loop_regs_[16] = {};
  bool armed_ = false;
  Duration next_masked_look_{0};
};

}  // namespace sim

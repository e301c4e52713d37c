// Thumb (ARMv6-M) decoding for the ARM back end: cycle estimates of a translated block, and which
// instruction of a block touched a given address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim::thumb {

// Cycles per instruction from sim/core/cortex_m0plus.h.
struct BlockCost {
  uint16_t size = 0;  // bytes; 0 while not decoded
  uint16_t instructions = 0;
  uint16_t cycles = 0;      // with a conditional branch at the end not taken
  uint8_t taken_extra = 0;  // added when the conditional branch at the end is taken
  bool has_store = false;   // some instruction of the block writes memory
  bool masks = false;       // some instruction may change PRIMASK (CPSID, CPSIE, MSR)
  // The last instruction is one the engine ends a block after by itself (a branch, an exception,
  // a change of state). A block that ends on another stops where the engine split the code (a
  // page boundary, a size limit): the block after it goes on with the same run of instructions.
  bool ends_flow = false;
};

// Length in bytes (2 or 4) of the instruction whose first halfword is hw.
inline unsigned length(uint16_t hw) { return (hw & 0xF800) >= 0xE800 ? 4 : 2; }

// Cost of the block of `bytes` bytes of code (little-endian halfwords) at `code`.
BlockCost block_cost(const uint16_t* code, size_t bytes);

// The byte offset within the block of the first load or store whose access would cover `addr`,
// computed with the register values `regs` (r0..r15) as they are when that instruction runs;
// nullopt when none does. The emulator reports faults by block, so this finds the instruction.
std::optional<uint32_t> access_at(const uint16_t* code, size_t bytes, uint32_t block_addr, const uint32_t regs[16],
                                  uint32_t addr);

}  // namespace sim::thumb

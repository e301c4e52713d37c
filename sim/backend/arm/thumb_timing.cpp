// Thumb (ARMv6-M) instruction costs and memory-access decoding.
#include "sim/backend/arm/thumb_timing.h"

#include <bit>

#include "sim/core/cortex_m0plus.h"

namespace sim::thumb {

namespace {

struct Cost {
  uint8_t cycles;
  uint8_t taken_extra;
  bool store;
  bool masks = false;  // may write PRIMASK
};

using namespace m0plus;

unsigned reg_count(uint16_t list) { return static_cast<unsigned>(std::popcount(list)); }

uint8_t plus_regs(uint8_t base, uint16_t list) { return static_cast<uint8_t>(base + reg_count(list)); }

Cost cost_32(uint16_t hw, uint16_t hw2) {
  if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) return {kBranchLink, 0, false};  // BL
  return {kSystem, 0, false, (hw & 0xFFF0) == 0xF380};  // MSR, MRS, DMB, DSB, ISB; UDF.W faults first
}

Cost cost_misc(uint16_t hw) {  // 0xB000-0xBFFF
  switch (hw & 0x0F00) {
    case 0x0400:
    case 0x0500: return {plus_regs(kMultipleBase, hw & 0x01FF), 0, true};   // PUSH
    case 0x0C00: return {plus_regs(kMultipleBase, hw & 0x00FF), 0, false};  // POP
    case 0x0D00: return {plus_regs(kPopPcBase, hw & 0x00FF), 0, false};     // POP with PC
    case 0x0F00:
      if (hw == 0xBF20 || hw == 0xBF30) return {kSleep, 0, false};             // WFE, WFI
      return {kDataProcessing, 0, false};                                      // NOP, YIELD, SEV
    case 0x0600: return {kDataProcessing, 0, false, (hw & 0xFFEF) == 0xB662};  // CPSIE i, CPSID i
    default: return {kDataProcessing, 0, false};                               // SP adjust, extends, REV, BKPT (faults)
  }
}

Cost cost_16(uint16_t hw) {
  switch (hw >> 12) {
    case 0x4:
      if ((hw & 0xFC00) == 0x4400) {  // high-register ADD/CMP/MOV, BX/BLX
        if ((hw & 0xFF00) == 0x4700) return {kBranch, 0, false};
        const bool to_pc = (hw & 0x0087) == 0x0087 && (hw & 0xFF00) != 0x4500;
        return {to_pc ? kBranch : kDataProcessing, 0, false};
      }
      if ((hw & 0xF800) == 0x4800) return {kLoadStore, 0, false};  // LDR literal
      return {kDataProcessing, 0, false};                          // data processing, MULS
    case 0x5: return {kLoadStore, 0, (hw & 0x0E00) <= 0x0400};     // register offset: STR, STRH, STRB
    case 0x6:
    case 0x7:
    case 0x8:
    case 0x9: return {kLoadStore, 0, (hw & 0x0800) == 0};  // immediate offset; bit 11 = load
    case 0xB: return cost_misc(hw);
    case 0xC: return {plus_regs(kMultipleBase, hw & 0x00FF), 0, (hw & 0x0800) == 0};  // STM / LDM
    case 0xD:
      if ((hw & 0x0F00) >= 0x0E00) return {kDataProcessing, 0, false};  // UDF, SVC: exceptions, costed at entry
      return {kCondNotTaken, kCondTaken - kCondNotTaken, false};        // B<cond>
    case 0xE: return {kBranch, 0, false};                               // B
    default: return {kDataProcessing, 0, false};                        // shifts, add/sub, immediates, ADR, ADD SP
  }
}

// Whether the engine may end its translated block after the instruction for a reason of the code's
// own (a branch, an exception, a change of the core's state: BL, MSR, MRS, barriers, BX, a write
// to the PC, POP with PC, BKPT, CPS, hints other than NOP, B, B<cond>, UDF, SVC), rather than for
// one of its own (a page boundary, a size limit).
bool changes_flow(uint16_t hw) {
  if (length(hw) == 4) return true;
  switch (hw >> 12) {
    case 0x4: {
      const bool to_pc = (hw & 0xFC00) == 0x4400 && (hw & 0x0087) == 0x0087 && (hw & 0xFF00) != 0x4500;
      return (hw & 0xFF00) == 0x4700 || to_pc;
    }
    case 0xB: {
      const unsigned op = hw & 0x0F00;
      return op == 0x0D00 || op == 0x0E00 || op == 0x0600 || (op == 0x0F00 && hw != 0xBF00);
    }
    case 0xD:
    case 0xE: return true;
    default: return false;
  }
}

struct Range {
  uint32_t lo, hi;  // inclusive
};

std::optional<Range> access_16(uint16_t hw, uint32_t pc, const uint32_t r[16]) {
  const unsigned rn = (hw >> 3) & 7, rm = (hw >> 6) & 7, imm5 = (hw >> 6) & 31;
  switch (hw >> 11) {
    case 0x09: {  // LDR literal
      const uint32_t a = ((pc + 4) & ~3u) + (hw & 0xFFu) * 4;
      return Range{a, a + 3};
    }
    case 0x0A:
    case 0x0B: {  // register offset
      static constexpr uint8_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
      const uint32_t a = r[rn] + r[rm];
      return Range{a, a + kSize[(hw >> 9) & 7] - 1u};
    }
    case 0x0C:
    case 0x0D: return Range{r[rn] + imm5 * 4, r[rn] + imm5 * 4 + 3};
    case 0x0E:
    case 0x0F: return Range{r[rn] + imm5, r[rn] + imm5};
    case 0x10:
    case 0x11: return Range{r[rn] + imm5 * 2, r[rn] + imm5 * 2 + 1};
    case 0x12:
    case 0x13: return Range{r[13] + (hw & 0xFFu) * 4, r[13] + (hw & 0xFFu) * 4 + 3};
    case 0x18:
    case 0x19: {  // STM / LDM
      const uint32_t base = r[(hw >> 8) & 7];
      return Range{base, base + 4 * reg_count(hw & 0xFF) - 1};
    }
    default: break;
  }
  if ((hw & 0xFE00) == 0xB400) return Range{r[13] - 4 * reg_count(hw & 0x1FF), r[13] - 1};  // PUSH
  if ((hw & 0xFE00) == 0xBC00) return Range{r[13], r[13] + 4 * reg_count(hw & 0x1FF) - 1};  // POP
  return std::nullopt;
}

}  // namespace

BlockCost block_cost(const uint16_t* code, size_t bytes) {
  BlockCost b;
  b.size = static_cast<uint16_t>(bytes);
  unsigned cycles = 0;
  for (size_t i = 0; i < bytes / 2;) {
    const uint16_t hw = code[i];
    const bool wide = length(hw) == 4 && i + 1 < bytes / 2;
    const Cost c = wide ? cost_32(hw, code[i + 1]) : cost_16(hw);
    cycles += c.cycles;
    b.taken_extra = c.taken_extra;  // only the block's last instruction can branch
    b.has_store = b.has_store || c.store;
    b.masks = b.masks || c.masks;
    b.ends_flow = changes_flow(hw);  // only the block's last instruction counts
    ++b.instructions;
    i += wide ? 2 : 1;
  }
  b.cycles = static_cast<uint16_t>(cycles > 0xFFFF ? 0xFFFF : cycles);
  return b;
}

std::optional<uint32_t> access_at(const uint16_t* code, size_t bytes, uint32_t block_addr, const uint32_t regs[16],
                                  uint32_t addr) {
  for (size_t i = 0; i < bytes / 2;) {
    const uint16_t hw = code[i];
    if (length(hw) == 2) {
      const auto range = access_16(hw, block_addr + static_cast<uint32_t>(i * 2), regs);
      if (range && addr >= range->lo && addr <= range->hi) return static_cast<uint32_t>(i * 2);
    }
    i += length(hw) / 2;
  }
  return std::nullopt;
}

}  // namespace sim::thumb

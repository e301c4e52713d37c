// Cortex-M0+ cycle costs: the one table both CPU back ends take their time from.
#pragma once

#include <cstdint>

// From ARM's Cortex-M0+ technical reference, for the STM32L0's single-cycle multiplier and zero
// flash wait states. Real parts add a cycle here and there (bus contention, a peripheral's wait
// state); the board ignores that.
namespace sim::m0plus {

constexpr uint8_t kDataProcessing = 1;  // ALU, shifts, MULS, MOV, CMP, extends, NOP, CPS
constexpr uint8_t kLoadStore = 2;       // LDR/STR of any width, LDR literal
constexpr uint8_t kMultipleBase = 1;    // LDM/STM/PUSH/POP: this plus one per register
constexpr uint8_t kPopPcBase = 3;       // POP with PC: this plus one per register
constexpr uint8_t kBranch = 2;          // B, BX, BLX, writes to PC
constexpr uint8_t kBranchLink = 3;      // BL
constexpr uint8_t kCondNotTaken = 1;    // B<cond>; taken it costs kCondTaken
constexpr uint8_t kCondTaken = 2;
constexpr uint8_t kSystem = 3;  // MRS, MSR, DMB, DSB, ISB
constexpr uint8_t kSleep = 2;   // WFI, WFE

// Exception entry (stacking, vector fetch) and return (unstacking), without tail-chaining.
constexpr uint64_t kExceptionEntry = 15;
constexpr uint64_t kExceptionReturn = 16;

}  // namespace sim::m0plus

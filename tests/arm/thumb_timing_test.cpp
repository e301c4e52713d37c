// Thumb decoding of the ARM back end: instruction costs and the instruction behind a fault.
#include "sim/backend/arm/thumb_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim::thumb {
namespace {

struct CostCase {
  const char* what;
  std::vector<uint16_t> code;
  unsigned cycles;
  unsigned taken_extra;
  bool store;
};

void PrintTo(const CostCase& c, std::ostream* os) { *os << c.what; }

class ThumbCost : public ::testing::TestWithParam<CostCase> {};

TEST_P(ThumbCost, MatchesCortexM0PlusTimings) {
  const CostCase& c = GetParam();
  const BlockCost b = block_cost(c.code.data(), c.code.size() * 2);
  EXPECT_EQ(b.cycles, c.cycles);
  EXPECT_EQ(b.taken_extra, c.taken_extra);
  EXPECT_EQ(b.has_store, c.store);
  EXPECT_EQ(b.size, c.code.size() * 2);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, ThumbCost,
    // clang-format off
    ::testing::Values(CostCase{"movs r0, #1", {0x2001}, 1, 0, false},
                      CostCase{"muls r0, r1, r0", {0x4348}, 1, 0, false},
                      CostCase{"ldr r1, [r0]", {0x6801}, 2, 0, false},
                      CostCase{"ldr r0, [pc, #4]", {0x4801}, 2, 0, false},
                      CostCase{"str r1, [r0]", {0x6001}, 2, 0, true},
                      CostCase{"strb r1, [r0, r2]", {0x5481}, 2, 0, true},
                      CostCase{"ldrh r1, [r0, r2]", {0x5A81}, 2, 0, false},
                      CostCase{"push {r4, lr}", {0xB510}, 3, 0, true},
                      CostCase{"pop {r4}", {0xBC10}, 2, 0, false},
                      CostCase{"pop {r4, pc}", {0xBD10}, 4, 0, false},
                      CostCase{"ldmia r0!, {r0-r3}", {0xC80F}, 5, 0, false},
                      CostCase{"stmia r1!, {r2, r3}", {0xC10C}, 3, 0, true},
                      CostCase{"bne", {0xD1FC}, 1, 1, false},
                      CostCase{"b", {0xE7FE}, 2, 0, false},
                      CostCase{"bx lr", {0x4770}, 2, 0, false},
                      CostCase{"mov pc, r0", {0x4687}, 2, 0, false},
                      CostCase{"mov r8, r0", {0x4680}, 1, 0, false},
                      CostCase{"bl", {0xF000, 0xF812}, 3, 0, false},
                      CostCase{"mrs r0, primask", {0xF3EF, 0x8010}, 3, 0, false},
                      CostCase{"wfi", {0xBF30}, 2, 0, false},
                      CostCase{"cpsid i; nop", {0xB672, 0xBF00}, 2, 0, false},
                      CostCase{"ldr; adds; str; cmp; bne", {0x6801, 0x3101, 0x6001, 0x2964, 0xD1FA}, 7, 1, true}),
    // clang-format on
    [](const ::testing::TestParamInfo<CostCase>& info) { return "case" + std::to_string(info.index); });

TEST(ThumbBlock, CountsThirtyTwoBitInstructionsOnce) {
  const uint16_t code[] = {0x2001, 0xF000, 0xF812};  // movs; bl
  EXPECT_EQ(block_cost(code, sizeof code).instructions, 2u);
}

TEST(ThumbAccess, FindsTheInstructionWhoseAddressMatches) {
  // movs r2, #0; ldr r1, [r0, #4]; str r2, [r3]; push {r4, lr}
  const uint16_t code[] = {0x2200, 0x6841, 0x601A, 0xB510};
  uint32_t regs[16] = {};
  regs[0] = 0x100;
  regs[3] = 0x200;
  regs[13] = 0x1000;
  EXPECT_EQ(access_at(code, sizeof code, 0x08000000, regs, 0x104), 2u);
  EXPECT_EQ(access_at(code, sizeof code, 0x08000000, regs, 0x202), 4u);
  EXPECT_EQ(access_at(code, sizeof code, 0x08000000, regs, 0xFF8), 6u);
  EXPECT_EQ(access_at(code, sizeof code, 0x08000000, regs, 0xFFF), 6u);
  EXPECT_EQ(access_at(code, sizeof code, 0x08000000, regs, 0x1000), std::nullopt);
  EXPECT_EQ(access_at(code, sizeof code, 0x08000000, regs, 0x100), std::nullopt);
}

}  // namespace
}  // namespace sim::thumb

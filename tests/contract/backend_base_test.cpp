// What the base of both back ends does by itself: the building of halts and the endless-loop rule.
#include <gtest/gtest.h>

#include <chrono>

#include "sim/core/backend.h"

namespace sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct Bare : Backend {
  const char* name() const override { return "bare"; }
  using Backend::forget_halt;
  using Backend::masked_too_long;
  using Backend::record_halt;
};

TEST(BackendBase, BuildsTheHaltOnceWithItsReasonPlaceAndFunction) {
  Bare b;
  EXPECT_TRUE(b.record_halt(Halt::Reason::kHardFault, 0x08000124, "main", "undefined instruction", "PC 0x08000124"));
  EXPECT_FALSE(b.record_halt(Halt::Reason::kMaskedLoop, 0x08000200, "Error_Handler", "later", "PC 0x08000200"));
  EXPECT_EQ(b.halt().reason, Halt::Reason::kHardFault);
  EXPECT_EQ(b.halt().pc, 0x08000124u);
  EXPECT_EQ(b.halt().function, "main");
  EXPECT_EQ(b.halt().text, "hard fault: undefined instruction at PC 0x08000124 in main");
  b.forget_halt();
  EXPECT_FALSE(b.halted());
  EXPECT_TRUE(b.record_halt(Halt::Reason::kReturned, 0, {}, "the entry came back", {}));
  EXPECT_EQ(b.halt().text, "entry function returned: the entry came back");
}

TEST(BackendBase, TheEndlessLoopRuleCountsOnlyAQuietMaskedStretch) {
  struct Look {
    Duration at;
    bool masked;
    uint64_t activity;
    bool endless;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  };
  const Duration limit = Backend::kEndlessLoopLimit;
  const Case cases[] = {
      {"quiet for the limit", {{milliseconds(1), true, 5, false}, {milliseconds(1) + limit, true, 5, true}}},
      {"a cycle short",
       {{milliseconds(1), true, 5, false}, {milliseconds(1) + limit - microseconds(1), true, 5, false}}},
      {"an access in between starts it again",
       {{milliseconds(0), true, 5, false},
        {milliseconds(5), true, 6, false},
        {limit, true, 6, false},
        {milliseconds(5) + limit, true, 6, true}}},
      {"unmasked in between",
       {{milliseconds(0), true, 5, false},
        {milliseconds(5), false, 5, false},
        {limit, true, 5, false},
        {limit + limit, true, 5, true}}},
      {"never masked", {{milliseconds(0), false, 5, false}, {limit * 3, false, 5, false}}},
  };
  for (const Case& c : cases) {
    Bare b;
    for (const Look& l : c.looks) EXPECT_EQ(b.masked_too_long(l.at, l.masked, l.activity), l.endless) << c.name;
  }
}

}  // namespace
}  // namespace sim

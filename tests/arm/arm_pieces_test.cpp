// Pieces of the ARM back end on their own, without a board: the block costs on a bare engine and
// the wait-loop pass tracking on a core that is only its registers, RAM and counts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <unicorn/unicorn.h>

#include "common/tick_counter.h"
#include "arm/fixture_images.h"
#include "sim/backend/arm/arm_engine.h"
#include "sim/backend/arm/arm_halts.h"
#include "sim/backend/arm/block_costs.h"
#include "sim/backend/arm/pass_tracker.h"
#include "sim/core/clock.h"
#include "sim/core/wait_skipper.h"

namespace sim {
namespace {

void put(ArmEngine& engine, uint32_t addr, const std::vector<uint16_t>& code) {
  uint8_t* p = engine.host_address(addr, static_cast<uint32_t>(code.size() * 2));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, code.data(), code.size() * 2);
}

constexpr uint16_t kMovs = 0x2001;  // movs r0, #1: 1 cycle
constexpr uint16_t kStr = 0x6001;   // str r1, [r0]: 2 cycles, a store
constexpr uint16_t kLdr = 0x6801;   // ldr r1, [r0]: 2 cycles

TEST(BlockCosts, FlashIsDecodedOnceUntilItIsWrittenAndRamAtEveryEntry) {
  ArmEngine engine;
  BlockCosts costs(engine);
  const uint32_t flash = ArmEngine::kFlashBase + 0x100, ram = ArmEngine::kRamBase + 0x40;
  put(engine, flash, {kMovs, kMovs});
  put(engine, ram, {kMovs, kMovs});
  EXPECT_EQ(costs.of(flash, 4).cycles, 2);
  EXPECT_EQ(costs.of(ram, 4).cycles, 2);

  put(engine, flash, {kStr, kLdr});
  put(engine, ram, {kStr, kLdr});
  EXPECT_EQ(costs.of(flash, 4).cycles, 2) << "a flash block is kept as first decoded";
  EXPECT_FALSE(costs.of(flash, 4).has_store);
  EXPECT_EQ(costs.of(ram, 4).cycles, 4) << "code in RAM may change: decoded at every entry";
  EXPECT_TRUE(costs.of(ram, 4).has_store);
  EXPECT_EQ(costs.of(flash, 2).cycles, 2) << "the same address as a block of another length is decoded afresh";
  EXPECT_TRUE(costs.of(flash, 2).has_store);

  costs.forget_flash();
  EXPECT_EQ(costs.of(flash, 4).cycles, 4);
  EXPECT_TRUE(costs.of(flash, 4).has_store);
  // The boot alias at 0 is the same flash.
  EXPECT_EQ(costs.of(0x100, 4).cycles, 4);
}

TEST(BlockCosts, CodeOutsideMemoryAssumesTheWorstAndAPartCountsItsInstructions) {
  ArmEngine engine;
  BlockCosts costs(engine);
  const thumb::BlockCost& c = costs.of(0x10000000, 6);
  EXPECT_EQ(c.size, 6);
  EXPECT_EQ(c.instructions, 1);
  EXPECT_TRUE(c.has_store);
  EXPECT_TRUE(c.masks);
  EXPECT_TRUE(c.ends_flow);

  const uint32_t at = ArmEngine::kFlashBase + 0x200;
  put(engine, at, {kMovs, kStr, kLdr});
  const auto part = costs.part(at, 4);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->instructions, 2);
  EXPECT_EQ(part->cycles, 3);
  EXPECT_FALSE(costs.part(0x10000000, 2));
}

// The halts' pieces that need only the engine and the image's symbols.
TEST(ArmHalts, FindsTheFaultingInstructionAndAnEndlessLoop) {
  ArmEngine engine;
  const ElfImage image(test::fixture_elf("systick.c"));
  ArmHalts halts(engine, image);
  const uint32_t block = ArmEngine::kFlashBase + 0x300;
  put(engine, block, {kMovs, 0x6051});  // movs r0, #1; str r1, [r2, #4]
  engine.set_reg(UC_ARM_REG_R2, 0x40000000);
  EXPECT_EQ(halts.faulting_pc(block, 4, 0x40000004), block + 2);
  EXPECT_EQ(halts.faulting_pc(block, 4, 0x40000100), block) << "no instruction of the block made that access";
  EXPECT_EQ(halts.faulting_pc(0x10000000, 4, 0x40000004), 0x10000000u) << "code that is not emulator memory";
  EXPECT_EQ(ArmHalts::place(0x0800'0124), "PC 0x08000124");
  put(engine, block, {0xDE42});
  EXPECT_EQ(halts.engine_error(UC_ERR_INSN_INVALID, block), "undefined instruction 0xDE42");

  // The same registers twice is a loop for ever; a register (or the flags) changed, or anything
  // run in between (disarm), starts the comparison again.
  EXPECT_FALSE(halts.repeats());
  EXPECT_TRUE(halts.repeats());
  engine.set_reg(UC_ARM_REG_R5, 9);
  EXPECT_FALSE(halts.repeats());
  engine.set_reg(UC_ARM_REG_XPSR, engine.reg(UC_ARM_REG_XPSR) ^ 0x40000000);
  EXPECT_FALSE(halts.repeats());
  halts.disarm();
  EXPECT_FALSE(halts.repeats());
  EXPECT_TRUE(halts.repeats());

  const auto at = [&](const char* f) { return *image.symbol(f) & ~1u; };
  EXPECT_EQ(halts.reason_for_loop(at("HardFault_Handler")), Halt::Reason::kHardFault);
  EXPECT_EQ(halts.reason_for_loop(at("Default_Handler")), Halt::Reason::kDefaultHandler);
  EXPECT_EQ(halts.reason_for_loop(at("main")), Halt::Reason::kMaskedLoop);

  EXPECT_TRUE(halts.masked_look_due(std::chrono::microseconds(0)));
  EXPECT_FALSE(halts.masked_look_due(std::chrono::microseconds(999)));
  EXPECT_TRUE(halts.masked_look_due(std::chrono::microseconds(1000)));
}

using test::TickCounter;

// A core that is only its counts, registers and RAM; a loop of one block at kLoop, 10 cycles and
// 4 instructions a pass, entered from itself.
struct LoopCore : PassTracker::Core {
  static constexpr uint32_t kLoop = 0x0800'0100;
  LoopCore() {
    clock.set_core_hz(16'000'000);
    clock.add_cycle_listener(&tick);
  }
  Counts counts() const override { return {cycles, instructions, exceptions}; }
  Counts flush() override {
    clock.advance_cycles(cycles - flushed);
    flushed = cycles;
    return counts();
  }
  void read_state(uint32_t out[PassTracker::kStateWords]) const override {
    ++state_reads;
    std::memcpy(out, state, sizeof state);
  }
  void skip_passes() override { ++skips; }

  // One pass: the block's cost counted, then its entry from itself.
  void pass(const std::function<void(LoopCore&)>& body, bool in_handler = false) {
    cycles += 10;
    instructions += 4;
    bool stored = false;
    if (body) {
      stored = true;
      body(*this);
    }
    tracker.note_store(stored);
    if (tracker.event(kLoop, kLoop, cycles) && !tracker.unlooked(kLoop, cycles))
      tracker.track(kLoop, kLoop, in_handler);
  }

  Clock clock;
  TickCounter tick{16'000};
  WaitLoopSkipper skipper{clock, tick};
  uint8_t ram[256] = {};
  PassTracker tracker{*this, skipper, ram, sizeof ram};
  uint64_t cycles = 0, flushed = 0, instructions = 0, exceptions = 0;
  uint32_t state[PassTracker::kStateWords] = {};
  mutable unsigned state_reads = 0;
  unsigned skips = 0;
};

TEST(PassTracker, SkipsOnlyALoopThatLeavesTheCoreAsItFoundIt) {
  struct Case {
    const char* name;
    std::function<void(LoopCore&)> body;  // what a pass changes (a store to RAM, a register)
    bool in_handler;
    uint32_t primask;
    bool skips;
  };
  const Case cases[] = {
      {"a wait on a register", nullptr, false, 0, true},
      {"a store that leaves RAM as it was", [](LoopCore& c) { c.ram[8] = 7; }, false, 0, true},
      {"a store that changes RAM", [](LoopCore& c) { ++c.ram[8]; }, false, 0, false},
      {"a counted loop (r3 changes)", [](LoopCore& c) { ++c.state[3]; }, false, 0, false},
      {"interrupts masked (a halt's to find)", nullptr, false, 1, false},
      {"in a handler", nullptr, true, 0, false},
  };
  for (const Case& c : cases) {
    LoopCore core;
    core.state[17] = c.primask;
    for (int i = 0; i < 20; ++i) core.pass(c.body, c.in_handler);
    EXPECT_EQ(core.skips > 0, c.skips) << c.name;
    if (c.in_handler) EXPECT_EQ(core.tracker.anchor(), PassTracker::kNoAnchor) << c.name;
    else EXPECT_EQ(core.tracker.anchor(), LoopCore::kLoop) << c.name;
  }
}

// A loop whose passes look alike to the skipper but change a register is looked at ever less
// often (every 2^n-th pass, n up to kMaxBackoff), so a long counted loop costs few state reads.
TEST(PassTracker, BacksOffFromACountedLoopAndForgetsWhenHeld) {
  LoopCore core;
  const int passes = 20'000;
  for (int i = 0; i < passes; ++i) core.pass([](LoopCore& c) { ++c.state[3]; });
  EXPECT_EQ(core.skips, 0u);
  EXPECT_LT(core.state_reads, 200u) << "of " << passes << " passes";
  EXPECT_GT(core.state_reads, 20u);

  core.tracker.forget();
  EXPECT_EQ(core.tracker.anchor(), PassTracker::kNoAnchor);
  for (int i = 0; i < 10; ++i) core.pass(nullptr);  // the loop now waits: found again, and skipped
  EXPECT_EQ(core.tracker.anchor(), LoopCore::kLoop);
  EXPECT_GT(core.skips, 0u);
}

// A pass longer than kMaxPassCycles is no wait loop's: the next backward branch becomes the anchor.
TEST(PassTracker, APassTooLongGivesTheAnchorUp) {
  LoopCore core;
  core.pass(nullptr);
  ASSERT_EQ(core.tracker.anchor(), LoopCore::kLoop);
  core.cycles += PassTracker::kMaxPassCycles + 1;
  const uint32_t other = LoopCore::kLoop + 0x40;
  ASSERT_TRUE(core.tracker.event(other + 8, other + 8, core.cycles));
  core.tracker.track(other, other + 8, false);
  EXPECT_EQ(core.tracker.anchor(), other);
}

}  // namespace
}  // namespace sim

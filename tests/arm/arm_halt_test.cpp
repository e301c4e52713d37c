// ARM back end: every way a test image goes wrong ends the run with its reason, PC and function.
#include <gtest/gtest.h>

#include "arm/fixture_images.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/board.h"

namespace sim {
namespace {

enum class Where { kLabel, kAfterLabel, kAddress, kFunction };

struct HaltCase {
  const char* define;
  Halt::Reason reason;
  Where where;
  uint32_t address;      // kAddress: the expected PC
  const char* function;  // the function the PC lies in
  const char* text;      // must appear in the halt's text
};

void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.define; }

class ArmHaltTest : public ::testing::TestWithParam<HaltCase> {};

TEST_P(ArmHaltTest, StopsWithReasonAndPc) {
  const HaltCase& c = GetParam();
  Board board;
  ArmBackend cpu(board, test::fixture_elf("faults.c", {c.define}));
  cpu.run_for(seconds(1));

  ASSERT_TRUE(cpu.halted()) << "the run did not stop; PC 0x" << std::hex << cpu.pc();
  EXPECT_EQ(cpu.halt().reason, c.reason) << cpu.halt().text;
  const uint32_t label = cpu.image().symbol("fault_here").value_or(0);
  switch (c.where) {
    case Where::kLabel: EXPECT_EQ(cpu.halt().pc, label) << cpu.halt().text; break;
    case Where::kAfterLabel: EXPECT_EQ(cpu.halt().pc, label + 2) << cpu.halt().text; break;
    case Where::kAddress: EXPECT_EQ(cpu.halt().pc, c.address) << cpu.halt().text; break;
    case Where::kFunction: break;
  }
  EXPECT_EQ(cpu.halt().function, c.function) << cpu.halt().text;
  EXPECT_NE(cpu.halt().text.find(c.text), std::string::npos) << cpu.halt().text;
  // It stopped at the fault, not at the end of the second it was given.
  EXPECT_LT(board.clock().now(), milliseconds(10));

  // A halted image stays where it is.
  const Duration stopped = board.clock().now();
  const uint64_t executed = cpu.instructions();
  cpu.run_for(milliseconds(5));
  EXPECT_EQ(board.clock().now(), stopped);
  EXPECT_EQ(cpu.instructions(), executed);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ArmHaltTest,
    ::testing::Values(
        HaltCase{"FAULT_UNMAPPED_READ", Halt::Reason::kUnmappedAccess, Where::kLabel, 0, "main", "0x60000000"},
        HaltCase{"FAULT_UNMAPPED_WRITE", Halt::Reason::kUnmappedAccess, Where::kLabel, 0, "main", "0x60000014"},
        HaltCase{"FAULT_PERIPHERAL_GAP", Halt::Reason::kUnmappedAccess, Where::kLabel, 0, "main", "0x40013402"},
        HaltCase{"FAULT_STACK_BELOW_RAM", Halt::Reason::kUnmappedAccess, Where::kAfterLabel, 0, "main", "0x1FFFFF"},
        HaltCase{"FAULT_JUMP_UNMAPPED", Halt::Reason::kUnmappedAccess, Where::kAddress, 0x60000000, "",
                 "fetch from unmapped address 0x60000000"},
        HaltCase{"FAULT_FLASH_WRITE", Halt::Reason::kHardFault, Where::kLabel, 0, "main", "0x08000100"},
        HaltCase{"FAULT_UDF", Halt::Reason::kHardFault, Where::kLabel, 0, "main", "undefined instruction 0xDE42"},
        HaltCase{"FAULT_BKPT", Halt::Reason::kHardFault, Where::kLabel, 0, "main", "BKPT"},
        HaltCase{"FAULT_MASKED_LOOP", Halt::Reason::kMaskedLoop, Where::kFunction, 0, "Error_Handler", "never end"},
        HaltCase{"FAULT_DEVICE_IRQ", Halt::Reason::kDefaultHandler, Where::kFunction, 0, "Default_Handler",
                 "loops for ever"},
        HaltCase{"FAULT_SVC", Halt::Reason::kDefaultHandler, Where::kFunction, 0, "Default_Handler", "loops for ever"},
        HaltCase{"FAULT_SVC_MASKED", Halt::Reason::kHardFault, Where::kFunction, 0, "main",
                 "escalates it to HardFault"},
        HaltCase{"FAULT_EXC_RETURN", Halt::Reason::kHardFault, Where::kFunction, 0, "Irq_Handler",
                 "EXC_RETURN 0xFFFFFFF1 from exception 21: the return to thread mode"}),
    [](const ::testing::TestParamInfo<HaltCase>& info) { return std::string(info.param.define + 6); });

TEST(ArmRun, ConditionThatThrowsStopsTheRunAndPropagates) {
  Board board;
  ArmBackend cpu(board, test::fixture_elf("poll.c"));
  cpu.run_for(microseconds(50));
  int calls = 0;
  EXPECT_THROW(cpu.run_until(
                   [&]() -> bool {
                     if (++calls > 1) throw std::runtime_error("condition failed");
                     return false;
                   },
                   milliseconds(10)),
               std::runtime_error);
  EXPECT_LT(board.clock().now(), milliseconds(1));
  // The back end can go on afterwards.
  cpu.run_for(milliseconds(1));
  EXPECT_GE(board.clock().now(), milliseconds(1));
}

TEST(ArmImage, MissingFileSaysHowToBuildIt) {
  Board board;
  try {
    ArmBackend cpu(board, "/nonexistent/netlamp.elf");
    FAIL() << "a missing image was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/netlamp.elf"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("cmake --preset arm"), std::string::npos) << e.what();
  }
}

TEST(ArmImage, HostExecutableIsRejected) {
  Board board;
  try {
    ArmBackend cpu(board, "/proc/self/exe");
    FAIL() << "a host executable was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("not a 32-bit little-endian ARM image"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace sim

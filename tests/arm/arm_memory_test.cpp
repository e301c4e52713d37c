// ARM back end: what the image finds in memory and on the bus: load addresses, the boot alias,
// peripheral accesses with their true widths, and the stack high-water mark.
#include <gtest/gtest.h>

#include <vector>

#include "arm/fixture_images.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/board.h"

namespace sim {
namespace {

// Stands at I2C1's address, which the board leaves empty, and records every access.
class Recorder : public Peripheral {
 public:
  struct Access {
    bool write;
    uint32_t offset;
    unsigned size;
    uint32_t value;
    Duration t;
    bool operator==(const Access& o) const {
      return write == o.write && offset == o.offset && size == o.size && value == o.value;
    }
  };
  explicit Recorder(Clock& clock) : clock_(clock) {}
  const char* name() const override { return "recorder"; }
  uint32_t read(uint32_t offset, unsigned size) override {
    const uint32_t v = offset == 1 ? 0x9C : offset == 2 ? 0xBEAD : offset == 4 ? 0xDEADBEEF : 0;
    log.push_back({false, offset, size, v, clock_.now()});
    return v;
  }
  void write(uint32_t offset, uint32_t value, unsigned size) override {
    log.push_back({true, offset, size, value, clock_.now()});
  }
  std::vector<Access> log;

 private:
  Clock& clock_;
};

void PrintTo(const Recorder::Access& a, std::ostream* os) {
  *os << (a.write ? "write" : "read") << " +0x" << std::hex << a.offset << " size " << a.size << " value 0x" << a.value;
}

TEST(ArmBus, LoadsAndStoresReachTheModelWithTheirWidth) {
  Board board;
  Recorder rec(board.clock());
  board.bus().map(0x40005400, 0x400, rec);
  ArmBackend cpu(board, test::fixture_elf("periph.c"));
  ASSERT_TRUE(cpu.run_until([&] { return cpu.read_symbol("done") == 1; }, milliseconds(1))) << cpu.halt().text;

  const std::vector<Recorder::Access> expected = {
      {false, 0x1, 1, 0x9C, {}}, {false, 0x2, 2, 0xBEAD, {}}, {false, 0x4, 4, 0xDEADBEEF, {}},
      {true, 0x8, 1, 0x5A, {}},  {true, 0xA, 2, 0xBEEF, {}},  {true, 0xC, 4, 0x12345678, {}},
  };
  EXPECT_EQ(rec.log, expected);
  const uint32_t loaded = *cpu.image().symbol("loaded");
  EXPECT_EQ(cpu.read_word(loaded), 0x9Cu);
  EXPECT_EQ(cpu.read_word(loaded + 4), 0xBEADu);
  EXPECT_EQ(cpu.read_word(loaded + 8), 0xDEADBEEFu);
  // The models see time move on between the accesses.
  ASSERT_EQ(rec.log.size(), 6u);
  EXPECT_GT(rec.log.front().t, Duration(0));
  for (size_t i = 1; i < rec.log.size(); ++i) EXPECT_GE(rec.log[i].t, rec.log[i - 1].t);
  EXPECT_GT(rec.log.back().t, rec.log.front().t);
}

TEST(ArmMemory, ImageLoadsAtItsPhysicalAddressesAndRamStartsPainted) {
  Board board;
  ArmBackend cpu(board, test::fixture_elf("stack.c"));
  // Reset: the vectors through the boot alias at 0, RAM (.data and .bss too) painted.
  EXPECT_EQ(cpu.read_word(0), cpu.read_word(ArmBackend::kFlashBase));
  EXPECT_EQ(cpu.read_word(4), cpu.read_word(ArmBackend::kFlashBase + 4));
  EXPECT_EQ(cpu.read_word(0), 0x20002000u);  // initial SP: _estack
  EXPECT_EQ(cpu.pc(), *cpu.image().symbol("Reset_Handler"));
  EXPECT_EQ(cpu.read_symbol("initialised"), ArmBackend::kPaint);
  EXPECT_EQ(cpu.read_symbol("done"), ArmBackend::kPaint);
  EXPECT_EQ(cpu.stack_high_water(), 0u);

  ASSERT_TRUE(cpu.run_until([&] { return cpu.read_symbol("done") == 1; }, milliseconds(1))) << cpu.halt().text;
  EXPECT_EQ(cpu.read_symbol("initialised"), 0x1234ABCDu) << ".data was not copied from its load address";
  EXPECT_EQ(cpu.read_symbol("boot_alias"), cpu.read_word(ArmBackend::kFlashBase + 4)) << "the core read address 4";
  EXPECT_THROW(cpu.read_word(0x40000000), std::out_of_range);
}

TEST(ArmMemory, StackHighWaterMarkIsTheDeepestWordWritten) {
  Board board;
  ArmBackend cpu(board, test::fixture_elf("stack.c"));
  ASSERT_TRUE(cpu.run_until([&] { return cpu.read_symbol("done") == 1; }, milliseconds(1))) << cpu.halt().text;
  const uint32_t entry_sp = cpu.read_symbol("entry_sp");
  const uint32_t estack = *cpu.image().symbol("_estack");
  ASSERT_LT(entry_sp, estack);
  EXPECT_EQ(cpu.stack_high_water(), estack - (entry_sp - 200));
  // A fresh reset paints it over again.
  cpu.reset();
  EXPECT_EQ(cpu.stack_high_water(), 0u);
}

}  // namespace
}  // namespace sim

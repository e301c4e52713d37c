// GPIO set/reset registers, pin levels and callbacks; SYSCFG routing; EXTI edges and pending bits.
#include "periph_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kGpioA = 0x50000000, kGpioC = 0x50000800;
constexpr uint32_t kModer = 0x00, kPupdr = 0x0C, kIdr = 0x10, kOdr = 0x14, kBsrr = 0x18, kBrr = 0x28;

struct GpioTest : ::testing::Test {
  void SetUp() override { chip.wr(0x4002102C, 0x87); }  // all port clocks
  void make_output(uint32_t port, int pin) {
    chip.wr(port + kModer, (chip.rd(port + kModer) & ~(3u << (2 * pin))) | 1u << (2 * pin));
  }
  Chip chip;
};

struct SetResetCase {
  uint32_t offset;
  uint32_t value;
  uint32_t odr_after;  // from ODR 0x00F0
};

TEST_F(GpioTest, SetAndResetRegisters) {
  const SetResetCase cases[] = {
      {kBsrr, 0x00000001, 0x00F1}, {kBsrr, 0x00100000, 0x00E0},
      {kBsrr, 0x00010001, 0x00F1},  // set and reset of one pin: set wins
      {kBsrr, 0x00F00000, 0x0000}, {kBrr, 0x00000030, 0x00C0},
  };
  for (const SetResetCase& c : cases) {
    chip.wr(kGpioA + kOdr, 0x00F0);
    chip.wr(kGpioA + c.offset, c.value);
    EXPECT_EQ(chip.rd(kGpioA + kOdr), c.odr_after) << std::hex << c.offset << " " << c.value;
  }
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

TEST_F(GpioTest, IdrShowsOutputsAndDrivenInputs) {
  make_output(kGpioA, 5);
  chip.wr(kGpioA + kBsrr, 1u << 5);
  EXPECT_EQ(chip.rd(kGpioA + kIdr) & (1u << 5), 1u << 5);
  EXPECT_TRUE(chip.gpio_a.output_level(5));

  chip.gpio_c.drive_input(13, true);
  EXPECT_EQ(chip.rd(kGpioC + kIdr), 0u) << "PC13 is analog: its input buffer is off";
  chip.wr(kGpioC + kModer, chip.rd(kGpioC + kModer) & ~(3u << 26));
  EXPECT_EQ(chip.rd(kGpioC + kIdr), 1u << 13);
  chip.gpio_c.drive_input(13, false);
  EXPECT_EQ(chip.rd(kGpioC + kIdr), 0u);
  EXPECT_EQ(chip.rd(kGpioA + kIdr) & (1u << 13), 1u << 13) << "SWDIO is pulled up";
}

TEST_F(GpioTest, OutputCallbacksFireOnlyOnLevelChanges) {
  std::vector<bool> levels;
  chip.gpio_a.on_output_change(5, [&](bool level) { levels.push_back(level); });
  chip.wr(kGpioA + kBrr, 1u << 5);  // driven low before it is an output
  make_output(kGpioA, 5);           // comes up low: no change
  chip.wr(kGpioA + kBsrr, 1u << 5);
  chip.wr(kGpioA + kBsrr, 1u << 5);  // already high
  chip.wr(kGpioA + kOdr, 1u << 5 | 1u << 8);
  chip.wr(kGpioA + kBsrr, 1u << 21);
  EXPECT_EQ(levels, (std::vector<bool>{true, false}));
}

TEST_F(GpioTest, OutputWrittenHighBeforeModeChangeShowsWhenItBecomesAnOutput) {
  std::vector<bool> levels;
  chip.gpio_a.on_output_change(8, [&](bool level) { levels.push_back(level); });
  chip.wr(kGpioA + kBsrr, 1u << 8);
  EXPECT_TRUE(levels.empty());
  make_output(kGpioA, 8);
  EXPECT_EQ(levels, (std::vector<bool>{true}));
}

TEST_F(GpioTest, InputEdgesOfInputPinsOnly) {
  std::vector<std::pair<int, bool>> edges;
  chip.gpio_c.on_input_edge([&](int pin, bool rising) { edges.emplace_back(pin, rising); });
  chip.gpio_c.drive_input(13, true);                                 // analog: no edge
  chip.wr(kGpioC + kModer, chip.rd(kGpioC + kModer) & ~(3u << 26));  // input: sees the high level
  chip.gpio_c.drive_input(13, false);
  chip.gpio_c.drive_input(13, false);
  chip.gpio_c.drive_input(13, true);
  EXPECT_EQ(edges, (std::vector<std::pair<int, bool>>{{13, true}, {13, false}, {13, true}}));
}

TEST_F(GpioTest, UndrivenInputFollowsItsPull) {
  chip.wr(kGpioC + kModer, chip.rd(kGpioC + kModer) & ~(3u << 0));
  EXPECT_FALSE(chip.gpio_c.input_level(0)) << "floating reads low";
  chip.wr(kGpioC + kPupdr, 1u);
  EXPECT_TRUE(chip.gpio_c.input_level(0));
  chip.gpio_c.drive_input(0, false);
  EXPECT_FALSE(chip.gpio_c.input_level(0));
  chip.gpio_c.release_input(0);
  EXPECT_TRUE(chip.gpio_c.input_level(0));
}

TEST_F(GpioTest, PinAccessors) {
  chip.wr(kGpioA + 0x24, 0x00000040);  // AFRH: PA9 AF4
  chip.wr(kGpioA + 0x08, 3u << 18);    // OSPEEDR: PA9 very high
  chip.wr(kGpioA + 0x04, 1u << 9);     // OTYPER: PA9 open drain
  EXPECT_EQ(chip.gpio_a.af(9), 4u);
  EXPECT_EQ(chip.gpio_a.speed(9), 3u);
  EXPECT_TRUE(chip.gpio_a.otype_od(9));
  EXPECT_EQ(chip.gpio_a.pull(14), 2u);
  EXPECT_THROW(chip.gpio_a.mode(16), std::out_of_range);
}

TEST_F(GpioTest, LockRegisterIsReported) {
  chip.wr(kGpioA + 0x1C, 0x10020);
  EXPECT_TRUE(chip.log_mentions("LCKR"));
}

TEST(Exti, FallingEdgeOnLine13SetsItsPendingBit) {
  Chip chip;
  chip.wr(0x40021034, 1);          // SYSCFGEN
  chip.wr(0x40010014, 0x2u << 4);  // EXTICR4: line 13 from port C
  EXPECT_EQ(chip.syscfg.exti_port(13), 2u);
  chip.set(0x4001040C, 1u << 13);  // FTSR
  chip.exti.line_edge(13, true);
  EXPECT_EQ(chip.rd(0x40010414), 0u) << "rising edge, falling trigger";
  chip.exti.line_edge(13, false);
  EXPECT_EQ(chip.rd(0x40010414), 1u << 13);
  chip.wr(0x40010414, 1u << 12);  // write 1 to another line: no change
  EXPECT_EQ(chip.rd(0x40010414), 1u << 13);
  chip.wr(0x40010414, 1u << 13);
  EXPECT_EQ(chip.rd(0x40010414), 0u);
  EXPECT_TRUE(chip.log.empty()) << chip.log.text();
}

TEST(Exti, PendingFollowsTheEdgeWhateverTheMaskRequestsNeedIt) {
  Chip chip;
  chip.wr(0x40010408, 1u << 3);  // RTSR line 3, IMR line 3 masked (reset)
  chip.exti.line_edge(3, true);
  EXPECT_EQ(chip.exti.pending(), 1u << 3);
  EXPECT_EQ(chip.exti.requests(), 0u);
  chip.set(0x40010400, 1u << 3);
  EXPECT_EQ(chip.exti.requests(), 1u << 3);
}

TEST(Exti, SoftwareTrigger) {
  Chip chip;
  chip.wr(0x40010410, 1u << 4);
  EXPECT_EQ(chip.exti.pending(), 1u << 4);
  chip.wr(0x40010414, 1u << 4);
  EXPECT_EQ(chip.rd(0x40010410), 0u) << "clearing PR clears SWIER";
}

}  // namespace
}  // namespace sim::test

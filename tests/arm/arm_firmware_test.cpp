// ARM back end on the real firmware image (build/arm/netlamp.elf): it boots into the board's
// configuration with nothing for the models to complain about.
#include <gtest/gtest.h>

#include "common/image.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/board.h"

namespace sim {
namespace {

TEST(ArmFirmware, BootsIntoTheBoardConfiguration) {
  const std::string elf = test::image_path();
  if (const std::string missing = test::image_missing(elf); !missing.empty()) FAIL() << missing;
  Board board;
  ArmBackend cpu(board, elf);
  cpu.run_for(milliseconds(50));
  ASSERT_FALSE(cpu.halted()) << cpu.halt().text;
  EXPECT_EQ(board.rcc().sysclk_hz(), 16'000'000u);
  EXPECT_EQ(board.usart1().peek(0x0C), 0x683u);  // BRR: 16 MHz / 9600
  EXPECT_EQ(board.usart2().peek(0x0C), 0x8Bu);   // BRR: 16 MHz / 115200
  // The tick runs: uwTick counts the milliseconds since HAL_Init, a little after reset.
  const uint32_t tick = cpu.read_symbol("uwTick");
  EXPECT_GE(tick, 40u);
  EXPECT_LE(tick, 50u);
  EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text();
}

}  // namespace
}  // namespace sim

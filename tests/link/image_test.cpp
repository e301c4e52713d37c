// The linked image on the ARM back end: its display figures in virtual time against their budgets,
// its functions named as the source names them, and its constructor tables run by Reset_Handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/panel_timing.h"
#include "common/rig.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/arm/elf_image.h"

namespace {

using sim::ArmBackend;
using sim::ElfImage;

// "WiFi ESP8266 Module", the first status line.
constexpr size_t kFirstLineCells = 19;

std::string probe_path() {
  return (std::filesystem::path(NETLAMP_SOURCE_DIR) / "build/arm/constructor_probe.elf").string();
}

TEST(Image, FullScreenFillsAndTextCellsKeepTheirBudgets) {
  sim::test::Rig rig(sim::test::Kind::kArm);
  sim::St7789& panel = rig.panel;
  // Both full-screen fills of the start-up and the text after them, whole: the default log keeps
  // less than two fills.
  panel.set_wire_log_limit(4 * bench::kFullScreenBytes / 2);
  sim::Backend* const cpu = &rig.cpu();
  // LCD_init's black screen, main's blue one, then the first line of text (looked for every
  // 100 ms: the search is not cheap enough to run at every step of the core).
  for (int step = 0; step < 30 && !bench::memory_write(panel, bench::kTextCellBytes, kFirstLineCells - 1); ++step) {
    cpu->run_for(sim::milliseconds(100));
  }
  ASSERT_TRUE(bench::memory_write(panel, bench::kTextCellBytes, kFirstLineCells - 1)) << cpu->halt().text;
  for (size_t nth : {0, 1}) {
    const auto fill = bench::memory_write(panel, bench::kFullScreenBytes, nth);
    ASSERT_TRUE(fill.has_value()) << "full-screen fill " << nth;
    EXPECT_EQ(fill->blocks, 1200u);
    EXPECT_DOUBLE_EQ(fill->wire_ms, 307.2);
    EXPECT_LE(fill->ms, bench::kFillBudgetMs)
        << "full-screen fill " << nth << ", the wire idle " << fill->idle_us << " us between two blocks";
  }
  for (size_t nth = 0; nth < kFirstLineCells; ++nth) {
    const auto cell = bench::memory_write(panel, bench::kTextCellBytes, nth);
    EXPECT_LE(cell->ms * 1000.0, bench::kTextCellBudgetUs) << "cell " << nth << " of the first line";
  }
  EXPECT_TRUE(rig.board.guest_log().empty()) << rig.board.guest_log().text();
}

// The optimised image holds the compiler's copies of functions (sendHTTPResponse.constprop.0 and
// the like); the back end, its halts and the debugger's look-ups name them as the source does.
// main stays a function of its own rather than part of the reset code.
TEST(Image, FunctionsGoByTheirSourceNames) {
  struct Case {
    const char* symbol;
    const char* plain;
  };
  for (const Case& c :
       {Case{"sendHTTPResponse.constprop.0", "sendHTTPResponse"},
        Case{"HAL_SPI_Transmit.constprop.0.isra.0", "HAL_SPI_Transmit"}, Case{"HAL_InitTick.part.0", "HAL_InitTick"},
        Case{"uwTick.lto_priv.0", "uwTick"}, Case{"LCD_PutStr.cold", "LCD_PutStr"}, Case{"main", "main"},
        Case{"_ZL11format_textPcjPKcSt9__va_list", "_ZL11format_textPcjPKcSt9__va_list"}}) {
    EXPECT_EQ(ElfImage::plain_name(c.symbol), c.plain);
  }
  const ElfImage image(sim::test::image_path());
  for (const char* name :
       {"main", "sendHTTPResponse", "sendCommandToWiFi", "HAL_SPI_Transmit", "LCD_PutStr", "Error_Handler"}) {
    const auto range = image.function_range(name);
    ASSERT_TRUE(range.has_value()) << name << " is not in the image under its own name";
    EXPECT_EQ(image.function_name(range->first), name);
  }
  const auto vectors = image.symbol("g_pfnVectors");
  ASSERT_TRUE(vectors.has_value());
  for (uint32_t addr = *vectors; addr < *vectors + 0x4000; addr += 2) {
    const std::string name = image.function_name(addr);
    ASSERT_EQ(name.find('.'), std::string::npos) << "function at " << addr << ": " << name;
  }
}

// The image is linked without the C library's start files: Reset_Handler runs the constructor
// tables itself. A copy with one pre-init entry and one constructor shows when it does.
TEST(Image, ResetHandlerRunsThePreInitThenTheInitTableBetweenMemorySetUpAndMain) {
  ASSERT_TRUE(std::filesystem::exists(probe_path()))
      << probe_path() << " is missing: build the arm preset (`cmake --build --preset arm`)";
  sim::test::Rig rig(sim::test::Kind::kArm, /*with_module=*/true, probe_path());
  ArmBackend& cpu = rig.arm();
  cpu.run_for(sim::milliseconds(5));
  ASSERT_FALSE(cpu.halted()) << cpu.halt().text;
  EXPECT_EQ(cpu.read_symbol("netlamp_probe_order"), 12u)
      << "1: the pre-init entry, 2: the constructor, each once, in that order, after .bss was cleared";
  EXPECT_EQ(cpu.read_symbol("netlamp_probe_tick_priority"), 4u)
      << "uwTickPrio as .data's image has it, before main's HAL_Init sets it to 0";
  EXPECT_EQ(cpu.read_symbol("uwTickPrio"), 0u) << "main ran afterwards";
}

}  // namespace

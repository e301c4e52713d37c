// The linked image on the ARM back end: its display figures in virtual time against their budgets,
// its functions named as the source names them, and its constructor tables run by Reset_Handler.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/panel_timing.h"
#include "common/rig.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/arm/elf_image.h"

namespace {

using sim::ArmBackend;
using sim::ElfImage;

// "WiFi ESP8266 Module", the first status line.
constexpr size_t kFirstLineCells = 19;

std::string arm_build_image(const char* name) {
  return (std::filesystem::path(NETLAMP_SOURCE_DIR) / "build/arm" / name).string();
}

std::string probe_path() { return arm_build_image("constructor_probe.elf"); }

// Runs `rig` through the start-up's two full-screen fills and the first line of text after them
// (looked for every 100 ms: the search is not cheap enough to run at every step of the core).
bool run_to_first_line(sim::test::Rig& rig) {
  rig.panel.set_wire_log_limit(4 * bench::kFullScreenBytes / 2);  // both fills whole
  for (int step = 0; step < 30 && !bench::memory_write(rig.panel, bench::kTextCellBytes, kFirstLineCells - 1); ++step)
    rig.cpu().run_for(sim::milliseconds(100));
  return bench::memory_write(rig.panel, bench::kTextCellBytes, kFirstLineCells - 1).has_value();
}

TEST(Image, FullScreenFillsAndTextCellsKeepTheirBudgets) {
  sim::test::Rig rig(sim::test::Kind::kArm);
  sim::St7789& panel = rig.panel;
  sim::Backend* const cpu = &rig.cpu();
  // LCD_init's black screen, main's blue one, then the first line of text.
  ASSERT_TRUE(run_to_first_line(rig)) << cpu->halt().text;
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

// The image's timing does not depend on where the linker puts the code: the display fill linked at
// the start of a 1 KB page and across a page boundary inside its transmit loop (tests/link/
// fill_placement.py), where the engine splits the loop into two translated blocks, takes the same
// virtual time to the picosecond, in both start-up fills and in the text cells after them.
TEST(Image, FillTakesTheSameVirtualTimeWhereverItLiesInFlash) {
  struct Run {
    std::vector<bench::MemoryWrite> writes;
    uint64_t split_pieces = 0;
  };
  std::vector<Run> runs;
  for (const char* name : {"fill_first.elf", "fill_split.elf"}) {
    const std::string path = arm_build_image(name);
    ASSERT_TRUE(std::filesystem::exists(path))
        << path << " is missing: build the arm preset (`cmake --build --preset arm`)";
    sim::test::Rig rig(sim::test::Kind::kArm, /*with_module=*/true, path);
    ASSERT_TRUE(run_to_first_line(rig)) << name << ": " << rig.cpu().halt().text;
    Run run;
    for (size_t nth : {0, 1}) run.writes.push_back(*bench::memory_write(rig.panel, bench::kFullScreenBytes, nth));
    for (size_t nth = 0; nth < kFirstLineCells; ++nth)
      run.writes.push_back(*bench::memory_write(rig.panel, bench::kTextCellBytes, nth));
    run.split_pieces = rig.arm().split_pieces();
    runs.push_back(run);
  }
  // The split placement does split the loop: once a pass, two fills of 76 800 passes each.
  EXPECT_GE(runs[1].split_pieces, runs[0].split_pieces + 2 * 76800);
  for (size_t i = 0; i < runs[0].writes.size(); ++i) {
    EXPECT_EQ(runs[0].writes[i].ms, runs[1].writes[i].ms) << "write " << i << " (0, 1: the fills; then text cells)";
    EXPECT_EQ(runs[0].writes[i].idle_us, runs[1].writes[i].idle_us) << "write " << i;
  }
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

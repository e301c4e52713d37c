// A debugger's breakpoints and watchpoints stop the ARM image where they would without the
// wait-loop skipper: the core is held inside a wait the skipper is letting go by, a point is
// set, and the core resumes; the stop comes on the same cycle, at the same time and with the
// same instruction count with skipping on as with it off.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "sim/backend/arm/arm_backend.h"
#include "sim/board/board.h"
#include "sim/devices/esp8266.h"
#include "sim/devices/st7789.h"
#include "common/backends.h"

namespace sim {
namespace {

using Stop = DebugBackend::DebugStop;

struct Result {
  uint32_t held_pc = 0;
  uint64_t skipped_before_hold = 0;  // in the last 10 ms before the hold
  Stop stop;
  Duration at{0};
  uint64_t cycles = 0, instructions = 0;
};

struct Case {
  const char* name;
  int hold_ms;  // a moment inside a skipped wait: HAL_Delay's loop, the display's SPI flag waits
  std::function<bool(ArmBackend&, uint32_t held_pc)> set;
};

Result run(const Case& c, bool fast_forward) {
  Board board;
  Esp8266 module(board.clock(), &board.usart1());
  board.attach_module(&module);
  St7789 panel(board.clock(), board.guest_log());
  board.attach_display(&panel);
  ArmBackend cpu(board, test::image_path());
  cpu.set_fast_forward(fast_forward);
  Result r;
  cpu.run_for(milliseconds(c.hold_ms - 10));
  const uint64_t skipped = cpu.skipped_cycles();
  cpu.run_for(milliseconds(10));
  r.skipped_before_hold = cpu.skipped_cycles() - skipped;
  r.held_pc = cpu.pc();
  cpu.debugger().set_debugging(true);  // as a debugger attaching now
  EXPECT_TRUE(c.set(cpu, r.held_pc));
  cpu.debugger().debug_resume();
  cpu.run_for(milliseconds(100));
  r.stop = cpu.debugger().debug_stop();
  r.at = board.clock().now();
  r.cycles = cpu.cycles();
  r.instructions = cpu.instructions();
  EXPECT_FALSE(cpu.halted()) << cpu.halt().text;
  return r;
}

TEST(DebugStops, ComeOnTheSameCycleWithSkippingOnAndOff) {
  const Case cases[] = {
      {"a breakpoint in HAL_Delay's loop", 100,
       [](ArmBackend& cpu, uint32_t pc) { return cpu.debugger().add_breakpoint(pc); }},
      {"a breakpoint in a display wait", 400,
       [](ArmBackend& cpu, uint32_t pc) { return cpu.debugger().add_breakpoint(pc); }},
      {"a watchpoint on the tick count", 100,
       [](ArmBackend& cpu, uint32_t) {
         const auto tick = cpu.image().symbol("uwTick");
         return tick && cpu.debugger().add_watchpoint(*tick, 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result on = run(c, true), off = run(c, false);
    EXPECT_GT(on.skipped_before_hold, 0u) << "the core was not in a skipped wait: the case proves nothing";
    EXPECT_EQ(on.held_pc, off.held_pc);
    EXPECT_NE(on.stop.kind, Stop::Kind::kNone) << "no stop within 100 ms";
    EXPECT_EQ(on.stop.kind, off.stop.kind);
    EXPECT_EQ(on.stop.addr, off.stop.addr);
    EXPECT_EQ(on.at, off.at);
    EXPECT_EQ(on.cycles, off.cycles);
    EXPECT_EQ(on.instructions, off.instructions);
  }
}

}  // namespace
}  // namespace sim

// The back end's debug interface: what a debugger (the GDB server's session) holds, steps and
// reads the core through, without knowing which back end runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/core/backend.h"
#include "sim/core/bus.h"

namespace sim {

class DebugBackend {
 public:
  // What a watchpoint stops on, as GDB's Z2 (write), Z3 (read) and Z4 (access) ask.
  enum class WatchKind { kWrite, kRead, kAccess };
  // Why a debug run ended early: at a breakpoint (before its instruction), after an instruction
  // that accessed a watched byte (the PC that of the next one), after one step. A firmware halt
  // still ends it as halt().
  struct DebugStop {
    enum class Kind { kNone, kBreakpoint, kWatchpoint, kStep };
    Kind kind = Kind::kNone;
    uint32_t addr = 0;  // the breakpoint, or the first byte of the watched range accessed
    WatchKind watch = WatchKind::kWrite;
  };
  // The core's memory as a debugger maps it: the chip's flash (erased in pages) and RAM; the
  // board's bus has the rest (bus_regions()).
  struct MemoryLayout {
    uint32_t flash_base, flash_size, flash_page, ram_base, ram_size;
  };

  virtual ~DebugBackend() = default;

  // A debugger attaches (true) or leaves (false): only while one is attached do breakpoints,
  // watchpoints and steps stop the core exactly, so a run without one pays nothing for them.
  virtual void set_debugging(bool on) = 0;
  virtual bool debugging() const = 0;
  virtual MemoryLayout memory_layout() const = 0;
  virtual const std::vector<Bus::Region>& bus_regions() const = 0;

  virtual const Halt& halt() const = 0;
  bool halted() const { return halt().reason != Halt::Reason::kNone; }
  // Processor reset: SP and PC from the vector table, no exception active.
  virtual void reset() = 0;

  // A register by the engine's number (for the ARM image, Unicorn's UC_ARM_REG_*), and the PC.
  virtual uint32_t reg(int engine_reg) const = 0;
  virtual void set_reg(int engine_reg, uint32_t value) = 0;
  virtual uint32_t pc() const = 0;
  // Memory as a debugger sees it; false when some byte has nothing behind it.
  virtual bool debug_read(uint32_t addr, std::span<uint8_t> out) = 0;
  virtual bool debug_write(uint32_t addr, std::span<const uint8_t> bytes) = 0;

  // false when the address cannot hold one or the table is full.
  virtual bool add_breakpoint(uint32_t addr) = 0;
  virtual bool remove_breakpoint(uint32_t addr) = 0;
  // Accesses of `kind` of any size that touch [addr, addr + len); false for an empty range or a
  // full table.
  virtual bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;
  virtual bool remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;
  virtual void clear_debug_points() = 0;

  virtual const DebugStop& debug_stop() const = 0;
  // Before the core runs again for the debugger: forgets the stop; a breakpoint at the PC does
  // not stop the first instruction (the debugger resumes from it).
  virtual void debug_resume() = 0;
  // One instruction, or the entry into an exception that is pending and may be taken now (the
  // step then ends at the handler's first instruction); ends with DebugStop::kStep, a watchpoint
  // or a halt.
  virtual void debug_step() = 0;
};

}  // namespace sim

// The ARM back end under a debugger (internal to sim/backend/arm; a debugger sees DebugBackend).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sim/backend/arm/arm_engine.h"
#include "sim/core/bus.h"
#include "sim/core/debug_backend.h"
#include "sim/core/guest_log.h"

namespace sim {

// Breakpoints, watchpoints and single steps on the engine, for a debugger that holds and releases
// the core between runs. While one is attached (set_debugging), an instruction hook stops the
// core exactly: before a breakpoint's instruction, and after an instruction that accessed a
// watched byte (the access done once, the PC that of the next instruction), with debug_stop()
// saying which; a firmware halt still ends a run as halt(), with the PC (and the registers) of
// the faulting instruction. A run without a debugger has none of these hooks.
class ArmDebugger : public DebugBackend {
 public:
  static constexpr size_t kMaxBreakpoints = 32;
  // The M0+'s data watchpoint unit has 2 comparators; this allows 4 of any kind.
  static constexpr size_t kMaxWatchpoints = 4;
  static constexpr uint32_t kFlashPage = 128;  // the STM32L053's erase page

  // What the debugger needs of the back end that runs the engine.
  class Core {
   public:
    virtual const Halt& halt() const = 0;
    virtual void reset() = 0;
    // One instruction, or the entry into a pending exception that may be taken now.
    virtual void step() = 0;
    // The engine stops before the instruction at `addr` (the running block's ones before it have
    // run); stopping() holds from then until the run ends, as after a halt.
    virtual void stop_before(uint32_t addr) = 0;
    virtual bool stopping() const = 0;
    // No time check or exception entry comes before the next instruction.
    virtual void hold_time() = 0;
    // The core is held: a wait-loop pass under way is void (registers, memory or the debug
    // points may change).
    virtual void held() = 0;
    virtual void set_skipping(bool on) = 0;
    // Bytes of code memory were written: their translations and decoded costs are stale.
    virtual void code_changed(uint32_t addr, uint32_t n) = 0;

   protected:
    ~Core() = default;
  };

  // `hook_ctx` is what the engine's hooks (ArmHooks::debug_code, ::watch) are called with.
  ArmDebugger(Core& core, ArmEngine& engine, Bus& bus, GuestLog& log, void* hook_ctx)
      : core_(core), engine_(engine), bus_(bus), log_(log), hook_ctx_(hook_ctx) {}

  void set_debugging(bool on) override;
  bool debugging() const override { return code_hook_.has_value(); }
  MemoryLayout memory_layout() const override {
    return {ArmEngine::kFlashBase, ArmEngine::kFlashSize, kFlashPage, ArmEngine::kRamBase, ArmEngine::kRamSize};
  }
  const std::vector<Bus::Region>& bus_regions() const override { return bus_.regions(); }
  const Halt& halt() const override { return core_.halt(); }
  void reset() override { core_.reset(); }
  uint32_t reg(int engine_reg) const override { return engine_.reg(engine_reg); }
  void set_reg(int engine_reg, uint32_t value) override { engine_.set_reg(engine_reg, value); }
  uint32_t pc() const override { return engine_.pc(); }
  // Memory as a debugger sees it: flash and RAM directly (a write to flash changes the image), the
  // peripherals through the board's bus as debug accesses (Bus::debug_read: no guest error, only
  // the read side effects the chip's debug port has), with accesses of the sizes the core would
  // use. false when some byte has nothing behind it.
  bool debug_read(uint32_t addr, std::span<uint8_t> out) override;
  bool debug_write(uint32_t addr, std::span<const uint8_t> bytes) override;
  // false: not code memory (flash or RAM), or kMaxBreakpoints are set.
  bool add_breakpoint(uint32_t addr) override;
  bool remove_breakpoint(uint32_t addr) override;
  bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind = WatchKind::kWrite) override;
  bool remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind = WatchKind::kWrite) override;
  void clear_debug_points() override;
  const DebugStop& debug_stop() const override { return stop_; }
  void debug_resume() override;
  void debug_step() override;

  // For the back end: the wait-loop setting, off while a watchpoint is set; a step under way
  // (the instruction hook lets one instruction start, and stops the engine at the next); a reset.
  void set_fast_forward(bool on);
  void stepping(bool on) { step_left_ = on ? 1 : -1; }
  void on_reset();
  // From the engine's hooks: before each instruction while attached, and before an access to a
  // watched range (or the 3 bytes before it).
  void on_instruction(uint32_t addr);
  void on_access(uint32_t addr, unsigned size, bool write);

 private:
  struct Watch {
    uint32_t addr, len;
    WatchKind kind;
    size_t hook;
  };
  void forget_stop();
  bool access(uint32_t addr, uint8_t* bytes, uint32_t n, bool write);

  Core& core_;
  ArmEngine& engine_;
  Bus& bus_;
  GuestLog& log_;
  void* hook_ctx_;
  std::optional<size_t> code_hook_;
  std::set<uint32_t> breakpoints_;
  std::vector<Watch> watches_;
  DebugStop stop_;
  std::optional<uint32_t> skip_;  // the resume address, whose breakpoint lets one pass go
  std::optional<Watch> watched_;  // a watched range accessed by the running instruction
  bool fast_forward_ = true;      // the wait-loop setting to restore once no watchpoint is left
  int step_left_ = -1;            // instructions a step may still start (-1: not stepping)
};

}  // namespace sim

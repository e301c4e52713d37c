// The ARM-image back end: the linked firmware ELF run under the Unicorn CPU emulator (Cortex-M0).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/backend/arm/arm_debugger.h"
#include "sim/backend/arm/arm_engine.h"
#include "sim/backend/arm/arm_exceptions.h"
#include "sim/backend/arm/arm_halts.h"
#include "sim/backend/arm/block_costs.h"
#include "sim/backend/arm/elf_image.h"
#include "sim/backend/arm/pass_tracker.h"
#include "sim/backend/arm/thumb_timing.h"
#include "sim/board/board.h"
#include "sim/core/backend.h"
#include "sim/core/debug_backend.h"

namespace sim {

// Runs the image against a Board: flash (64 KB at 0x08000000, aliased at 0 as with BOOT0 low)
// and 8 KB of RAM are emulator memory; every region of the board's bus is MMIO that reaches the
// models with the access's true size. Virtual time comes from the instructions executed, at the
// Cortex-M0+ cycle costs of thumb_timing.h. The back end takes SysTick, SVCall and the device
// interrupts the NVIC pends as the core does (arbitration in Board::exceptions()): frame,
// EXC_RETURN, PRIMASK, tail-chaining, and a higher-priority exception preempting a running
// handler (EXC_RETURN 0xFFFFFFF1 back to it). Faults the core would take (undefined
// instruction, BKPT, a write to flash, a stacking error, a wrong EXC_RETURN) are reported as a
// hard fault at the faulting instruction instead of being delivered to HardFault_Handler.
//
// Known gaps against the silicon: the M0+ faults on any misaligned load or store, while
// Unicorn's M0 performs it (in RAM) or splits it into aligned accesses (to a peripheral, so the
// models see those); the process stack (CONTROL.SPSEL) is not modelled.
//
// The pieces, each with the narrow part of the core it needs: the engine and its memory
// (ArmEngine), block costs (BlockCosts), exception entry and return (ArmExceptions), wait-loop
// passes (PassTracker), where and why a run halts (ArmHalts), the debugger (ArmDebugger). This
// class runs the engine: the hooks, the per-block time keeping, the peripherals' accesses.
class ArmBackend final : public Backend,
                         private PassTracker::Core,
                         private ArmExceptions::Core,
                         private ArmDebugger::Core {
 public:
  using Backend::halted;
  static constexpr uint32_t kFlashBase = ArmEngine::kFlashBase;
  static constexpr uint32_t kFlashSize = ArmEngine::kFlashSize;
  static constexpr uint32_t kRamBase = ArmEngine::kRamBase;
  static constexpr uint32_t kRamSize = ArmEngine::kRamSize;
  static constexpr uint32_t kFlashPage = ArmDebugger::kFlashPage;
  // Free RAM holds this word at reset; the stack high-water mark is the deepest word that lost it.
  static constexpr uint32_t kPaint = 0xC5C5C5C5;
  // Virtual time between checks of a run_until condition.
  static constexpr Duration kCondPeriod = std::chrono::microseconds(20);
  // With interrupts masked and no peripheral access this long, nothing can end the loop (the
  // endless-loop rule of both back ends).
  static constexpr Duration kMaskedLimit = kEndlessLoopLimit;

  // Loads the image (throws std::runtime_error saying what is wrong with the file) and resets.
  ArmBackend(Board& board, const std::string& elf_path);
  ~ArmBackend() override;
  ArmBackend(const ArmBackend&) = delete;
  ArmBackend& operator=(const ArmBackend&) = delete;

  const Halt& halt() const override { return Backend::halt(); }
  const char* name() const override { return "arm"; }

  // Processor reset: RAM painted, SP and PC from the vector table, no exception active. The
  // board's models are not reset (the Board owns them).
  void reset() override;
  bool can_reset() const override { return true; }
  void reset_processor() override { reset(); }

  // Bytes of stack used at the deepest point so far (from _estack down to the lowest word of
  // free RAM that no longer holds kPaint).
  uint32_t stack_high_water() const;
  uint64_t instructions() const { return instructions_; }
  // Core cycles the processor has executed (sleep in WFI not included).
  uint64_t cycles() const { return run_cycles_; }
  uint64_t exceptions_taken() const override { return exceptions_.taken(); }

  // Fast-forward of wait loops (on by default), by the core's WaitLoopSkipper, with the passes
  // of PassTracker. A pass that writes no register, takes no exception, reads the same
  // registers and values in the same cycles as the pass before, and ends with the core's
  // registers (and RAM, where it stored) as it found them, repeats unchanged until a model event
  // comes due or SysTick wraps: the models change only at events (their contract), RAM only by
  // the core. So the clock moves on to just before the earlier of the two (or the run's end) in
  // whole passes at once, counted as executed. This covers register polls and loops on a word of
  // RAM (the tick count) alike. Like the host back end's, it would stretch a loop that reads a
  // register a counted number of times; the firmware has none. Off while a watchpoint is set.
  void set_fast_forward(bool on) override { debugger_.set_fast_forward(on); }
  // The instructions of the skipped passes (counted in instructions() too, as executed).
  uint64_t skipped_instructions() const { return skipped_instructions_; }
  // Blocks the engine split where the code ran on (at a page boundary), timed as one block with
  // the piece before them.
  uint64_t split_pieces() const { return split_pieces_; }

  const ElfImage& image() const { return image_; }
  Board& board() { return board_; }
  // Register by Unicorn id (UC_ARM_REG_*), and the current PC.
  uint32_t reg(int uc_reg) const { return engine_.reg(uc_reg); }
  uint32_t pc() const { return engine_.pc(); }
  // A word of RAM or flash (little-endian); throws std::out_of_range elsewhere.
  uint32_t read_word(uint32_t addr) const { return engine_.read_word(addr); }
  // A word of RAM or flash at a symbol of the image; throws std::out_of_range if there is none.
  uint32_t read_symbol(std::string_view name) const;

  // The debug interface (ArmDebugger), for a debugger that holds and releases the core between
  // runs.
  ArmDebugger& debugger() { return debugger_; }
  const ArmDebugger& debugger() const { return debugger_; }

 private:
  friend struct ArmHooks;  // Unicorn's C callbacks
  struct MmioRange {
    ArmBackend* self;
    uint32_t base;
  };

  void load_image();
  void map_peripherals();

  // Once per executed block (the hot path), and when time has run up to the next thing due.
  void block_entry(uint32_t addr, uint32_t size);
  void settle() override;  // the block entered last counted (its cycles, its instructions)
  void fold_split();
  void service(uint32_t addr);
  void flush_cycles();
  void plan_service();
  uint64_t cycles_until(Duration t) const;
  void time_access();
  uint64_t mmio_read(uint32_t addr, unsigned size);
  void mmio_write(uint32_t addr, uint32_t value, unsigned size);
  bool primask() const override { return core_.primask_known ? core_.primask : read_primask(); }
  bool read_primask() const;

  // The run loop.
  bool run_to(Duration deadline, const std::function<bool()>* cond) override;
  void run_engine();
  void sleep();
  void idle();
  void request_stop();
  template <typename F>
  void guarded(F&& f);

  // Halts (arm_halts.cpp, with ArmHalts).
  void stop_with(Halt::Reason reason, uint32_t pc, const std::string& what);
  void stop_at_access(Halt::Reason reason, uint32_t addr, const std::string& what);
  // The halt asked for through request_halt(), at `pc` (the accessing instruction, or the next).
  void halt_as_requested(uint32_t pc);
  void stop_on_error(int err);
  uint32_t faulting_pc(uint32_t addr) const;
  void check_loop(uint32_t addr);
  void check_masked(uint32_t addr);

  // PassTracker::Core.
  Counts counts() const override { return {run_cycles_, instructions_, exceptions_.taken()}; }
  Counts flush() override;
  void read_state(uint32_t out[ArmEngine::kStateWords]) const override { engine_.read_state(out); }
  void skip_passes() override;
  // ArmExceptions::Core.
  void fault(uint32_t pc, const std::string& what) override { stop_with(Halt::Reason::kHardFault, pc, what); }
  void charge(uint32_t cycles, bool returned) override;
  uint32_t block_addr() const override { return core_.prev_addr; }
  // ArmDebugger::Core.
  void step() override;
  void step_instruction();
  void stop_before(uint32_t addr) override;
  bool stopping() const override { return core_.stop_requested; }
  void hold_time() override { service_at_ = UINT64_MAX; }
  void held() override { passes_.forget(); }
  void set_skipping(bool on) override { Backend::set_fast_forward(on); }
  void code_changed(uint32_t addr, uint32_t n) override;
  void after_stop();

  // The per-block path's state first, together.
  Board& board_;
  // Time: run_cycles_ counts every executed cycle, flushed_ those handed to the clock so far;
  // service() runs once run_cycles_ reaches service_at_.
  uint64_t run_cycles_ = 0;
  uint64_t flushed_ = 0;
  uint64_t service_at_ = 0;
  uint64_t instructions_ = 0;
  uint64_t skipped_instructions_ = 0;
  uint64_t split_pieces_ = 0;

  // The run in progress.
  Duration stop_at_{0};
  const std::function<bool()>* cond_ = nullptr;
  Duration next_cond_check_{0};
  bool cond_met_ = false;

  // What the core is doing, beyond the engine's registers and memory: reset() replaces it whole,
  // so nothing of a run before the reset reaches the one after it.
  struct CoreState {
    const thumb::BlockCost* prev = nullptr;  // the block entered last, its cycles not yet counted
    uint32_t prev_addr = 0;
    // A run of instructions the engine translated in pieces (it splits at its page boundaries
    // and size limits, see thumb::BlockCost::ends_flow) is timed as one block, whatever the
    // code's place in memory: where it began, and what its pieces before `prev` cost.
    uint32_t block_addr = 0;
    uint32_t split_cycles = 0, split_instructions = 0;
    bool split_store = false;
    uint64_t block_credit = 0;   // cycles of the running block already handed out by time_access()
    bool mmio_in_block = false;  // the running block has touched a peripheral
    bool stop_requested = false;
    bool resume = false;  // the engine stopped for an exception return done outside it
    bool asleep = false;  // in WFI, waiting for an exception
    // PRIMASK as last read from the engine. Only an instruction can change it (CPSID, CPSIE,
    // MSR; the debugger between runs): the value is forgotten after a block that has one and
    // whenever the engine starts or stops, and read again when next asked for.
    mutable bool primask = false;
    mutable bool primask_known = false;
    std::exception_ptr error;  // thrown by a model inside the engine, rethrown once it has stopped
    // Peripheral accesses so far, for the endless-loop rule (ArmHalts, Backend::masked_too_long).
    uint64_t mmio_accesses = 0;
  } core_;

  ArmEngine engine_;
  BlockCosts costs_{engine_};
  ArmExceptions exceptions_;
  PassTracker passes_;
  ArmHalts halts_{engine_, image_};
  ArmDebugger debugger_;
  ElfImage image_;
  std::vector<std::unique_ptr<MmioRange>> mmio_ranges_;

  uint32_t estack_ = kRamBase + kRamSize;
  uint32_t paint_from_ = kRamBase;  // _end: the first byte after the static data
};

}  // namespace sim

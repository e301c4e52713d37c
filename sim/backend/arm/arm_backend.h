// The ARM-image back end: the linked firmware ELF run under the Unicorn CPU emulator (Cortex-M0).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/backend/arm/elf_image.h"
#include "sim/backend/arm/thumb_timing.h"
#include "sim/board/board.h"
#include "sim/core/backend.h"
#include "sim/core/cortex_m0plus.h"
#include "sim/core/debug_backend.h"
#include "sim/core/wait_skipper.h"

struct uc_struct;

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
class ArmBackend : public Backend, public DebugBackend {
 public:
  using Backend::halted;
  static constexpr uint32_t kFlashBase = 0x08000000;
  static constexpr uint32_t kFlashSize = 64 * 1024;
  static constexpr uint32_t kRamBase = 0x20000000;
  static constexpr uint32_t kRamSize = 8 * 1024;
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

  const Halt& halt() const override { return halt_; }
  const char* name() const override { return "arm"; }

  // Processor reset: RAM painted, SP and PC from the vector table, no exception active. The
  // board's models are not reset (the Board owns them).
  void reset() override;

  // Bytes of stack used at the deepest point so far (from _estack down to the lowest word of
  // free RAM that no longer holds kPaint).
  uint32_t stack_high_water() const;
  uint64_t instructions() const { return instructions_; }
  // Core cycles the processor has executed (sleep in WFI not included).
  uint64_t cycles() const { return run_cycles_; }
  uint64_t exceptions_taken() const override { return exceptions_taken_; }

  // Fast-forward of wait loops (on by default), by the core's WaitLoopSkipper. The target of a
  // backward branch in thread mode becomes the anchor; a pass runs from one entry of the anchor
  // block to the next. A pass that writes no register, takes no exception, reads the same
  // registers and values in the same cycles as the pass before, and ends with the core's
  // registers (and RAM, where it stored) as it found them, repeats unchanged until a model event
  // comes due or SysTick wraps: the models change only at events (their contract), RAM only by
  // the core. So the clock moves on to just before the earlier of the two (or the run's end) in
  // whole passes at once, counted as executed. This covers register polls and loops on a word of
  // RAM (the tick count) alike. Like the host back end's, it would stretch a loop that reads a
  // register a counted number of times; the firmware has none. Switched by set_fast_forward().

  const ElfImage& image() const { return image_; }
  Board& board() { return board_; }
  // Register by Unicorn id (UC_ARM_REG_*), and the current PC.
  uint32_t reg(int uc_reg) const override;
  uint32_t pc() const override;
  // A word of RAM or flash (little-endian); throws std::out_of_range elsewhere.
  uint32_t read_word(uint32_t addr) const;
  // A word of RAM or flash at a symbol of the image; throws std::out_of_range if there is none.
  uint32_t read_symbol(std::string_view name) const;

  // Debugging (arm_debug.cpp), for a debugger that holds and releases the core between runs.
  // A run ends early at a breakpoint (before its instruction) or after an instruction that wrote
  // a watched byte, with debug_stop() saying which; a firmware halt still ends it as halt().
  using DebugStop = DebugBackend::DebugStop;
  static constexpr size_t kMaxBreakpoints = 32;
  static constexpr size_t kMaxWatchpoints = 4;
  const DebugStop& debug_stop() const override { return debug_.stop; }
  // Before the core runs again for the debugger: forgets the stop; a breakpoint at the PC does
  // not stop the first instruction (the debugger resumes from it).
  void debug_resume() override;
  // One instruction. Interrupts wait while it runs, as a probe masks them for a step; its cycles
  // count as the instruction's own. Ends with DebugStop::kStep, a watchpoint or a halt.
  void debug_step() override;
  // false: not code memory (flash or RAM), or kMaxBreakpoints are set.
  bool add_breakpoint(uint32_t addr) override;
  bool remove_breakpoint(uint32_t addr) override;
  // Writes of any size that touch [addr, addr + len); false for an empty range or a full table.
  bool add_watchpoint(uint32_t addr, uint32_t len) override;
  bool remove_watchpoint(uint32_t addr, uint32_t len) override;
  void clear_debug_points() override;
  void set_reg(int uc_reg, uint32_t value) override;
  // Memory as a debugger sees it: flash and RAM directly (a write to flash changes the image), the
  // peripherals through the board's bus with accesses of the sizes the core would use. false
  // when some byte has nothing behind it.
  bool debug_read(uint32_t addr, std::span<uint8_t> out) override;
  bool debug_write(uint32_t addr, std::span<const uint8_t> bytes) override;

 private:
  friend struct ArmHooks;  // Unicorn's C callbacks
  struct MmioRange {
    ArmBackend* self;
    uint32_t base;
  };

  void open_engine();
  void map_memory();
  void map_peripherals();
  void load_image();

  // Once per executed block (the hot path), and when time has run up to the next thing due.
  void block_entry(uint32_t addr, uint32_t size);
  const thumb::BlockCost& cost_of(uint32_t addr, uint32_t size);
  void settle_prev();
  void service(uint32_t addr);
  void flush_cycles();
  void plan_service();
  uint64_t cycles_until(Duration t) const;
  void check_loop(uint32_t addr);
  void check_masked(uint32_t addr);

  void time_access();
  // Wait-loop fast-forward (arm_fast_forward.cpp).
  static constexpr uint32_t kNoAnchor = 1;     // odd: no block starts there
  static constexpr unsigned kStateWords = 18;  // r0-r15, xPSR, PRIMASK
  void set_anchor(uint32_t addr);
  void track_passes(uint32_t addr, uint32_t from);
  void close_pass();
  void skip_passes();
  void read_state(uint32_t out[kStateWords]) const;
  uint64_t mmio_read(uint32_t addr, unsigned size);
  void mmio_write(uint32_t addr, uint32_t value, unsigned size);

  // Exceptions (arm_exceptions.cpp).
  bool exception_pending() const;
  bool primask() const;
  void take_exception(uint32_t return_addr);
  void enter_exception(unsigned number, uint32_t return_addr);
  void return_from_exception(uint32_t exc_return);
  void supervisor_call(uint32_t at);
  void interrupt(uint32_t intno);
  void idle();

  // Halts (arm_halts.cpp).
  void stop_with(Halt::Reason reason, uint32_t pc, const std::string& what);
  void stop_at_access(Halt::Reason reason, uint32_t addr, const std::string& what);
  // The halt asked for through request_halt(), at `pc` (the accessing instruction, or the next).
  void halt_as_requested(uint32_t pc);
  void stop_on_error(int err);
  uint32_t faulting_pc(uint32_t addr) const;
  Halt::Reason reason_for_loop(uint32_t addr) const;
  void read_regs(uint32_t out[16]) const;

  // Debugging (arm_debug.cpp).
  void debug_block(uint32_t addr, uint32_t size);
  void watch_hit(uint32_t addr, unsigned size);
  void step_instruction();
  void forget_debug_stop();
  void run_to_breakpoint(uint32_t target);
  void drop_translation(uint32_t addr, uint32_t size);
  void settle_part(uint32_t upto);
  void after_debug_stop();
  bool debug_access(uint32_t addr, uint8_t* bytes, uint32_t n, bool write);

  bool run_to(Duration deadline, const std::function<bool()>* cond) override;
  void request_stop();
  void run_engine();
  void sleep();
  uint8_t* host_address(uint32_t addr, uint32_t bytes) const;
  template <typename F>
  void guarded(F&& f);

  Board& board_;
  ElfImage image_;
  uc_struct* uc_ = nullptr;
  Halt halt_;

  // Emulator memory, owned here so the back end reads it without going through the engine.
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> flash_;
  std::unique_ptr<uint8_t, Free> ram_;
  std::vector<std::unique_ptr<MmioRange>> mmio_ranges_;

  uint32_t estack_ = kRamBase + kRamSize;
  uint32_t paint_from_ = kRamBase;  // _end: the first byte after the static data

  // Block costs: flash blocks by halfword index, code elsewhere (RAM) by address.
  std::vector<thumb::BlockCost> flash_costs_;
  std::unordered_map<uint32_t, thumb::BlockCost> other_costs_;

  // Time: run_cycles_ counts every executed cycle, flushed_ those handed to the clock so far;
  // service() runs once run_cycles_ reaches service_at_.
  uint64_t run_cycles_ = 0;
  uint64_t flushed_ = 0;
  uint64_t service_at_ = 0;
  uint64_t instructions_ = 0;
  uint64_t exceptions_taken_ = 0;

  // The run in progress.
  Duration stop_at_{0};
  const std::function<bool()>* cond_ = nullptr;
  Duration next_cond_check_{0};
  bool cond_met_ = false;

  // What the core is doing, beyond the engine's registers and memory: reset() replaces it whole,
  // so nothing of a run before the reset reaches the one after it.
  struct Core {
    const thumb::BlockCost* prev = nullptr;  // the block entered last, its cycles not yet counted
    uint32_t prev_addr = 0;
    uint64_t block_credit = 0;   // cycles of the running block already handed out by time_access()
    bool mmio_in_block = false;  // the running block has touched a peripheral
    bool stop_requested = false;
    bool resume = false;       // the engine stopped for an exception return done outside it
    bool asleep = false;       // in WFI, waiting for an exception
    std::exception_ptr error;  // thrown by a model inside the engine, rethrown once it has stopped
    // The exception being handled, as IPSR shows it (0 in thread mode); the ones it preempted
    // are in Board::exceptions().
    unsigned active = 0;
    // Endless loops: a block that branches to itself, stores nothing and touches no peripheral,
    // entered twice with the same registers while nothing can interrupt it; or interrupts
    // masked for kMaskedLimit without a single peripheral access or exception.
    uint32_t loop_regs[16] = {};
    bool loop_armed = false;
    Duration masked_since = Duration::max();
    Duration next_masked_check{0};
    uint64_t mmio_accesses = 0;
    uint64_t masked_mark = 0;
    uint64_t masked_exceptions = 0;
  } core_;

  // Wait loops: the anchor, and the core's state where the pass in progress began.
  WaitLoopSkipper skipper_;
  uint32_t anchor_ = kNoAnchor;
  uint64_t anchor_expires_ = 0;  // run_cycles_ past which the pass in progress is too long
  unsigned unlike_passes_ = 0;
  unsigned backoff_ = 0, wait_looks_ = 0;
  bool pass_stored_ = false;
  bool state_valid_ = false;
  uint32_t pass_state_[kStateWords] = {};
  bool ram_valid_ = false;
  std::unique_ptr<uint8_t[]> ram_snapshot_;

  // The debugger's breakpoints, looked for by a second block hook while there are any (a code
  // hook would do it per instruction, but its presence changes how the engine takes a PC written
  // by the block hook, which exception entry relies on), and write watchpoints (a write hook
  // each, on its range and the 3 bytes before it, so an access that starts earlier is seen too).
  struct Watch {
    uint32_t addr, len;
    size_t hook;
  };
  struct Debug {
    std::set<uint32_t> breakpoints;
    std::optional<size_t> block_hook;
    std::vector<Watch> watches;
    DebugStop stop;
    std::optional<uint32_t> skip;                // the resume address, whose breakpoint lets one pass go
    std::optional<uint32_t> run_to;              // a breakpoint inside the block the engine stopped before
    uint32_t run_block = 0, run_block_size = 0;  // that block
    std::optional<uint32_t> pc_after;            // the PC after a watched write, set once the engine stops
    bool stepping = false;                       // a step or a run to a breakpoint: breakpoints do not stop it
    bool counted = false;                        // a step left the engine's instruction counter on
  } debug_;
};

}  // namespace sim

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
  static constexpr uint32_t kFlashPage = 128;  // the STM32L053's erase page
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
  // register a counted number of times; the firmware has none. Off while a watchpoint is set.
  void set_fast_forward(bool on) override;
  // The instructions of the skipped passes (counted in instructions() too, as executed).
  uint64_t skipped_instructions() const { return skipped_instructions_; }
  // Blocks the engine split where the code ran on (at a page boundary), timed as one block with
  // the piece before them.
  uint64_t split_pieces() const { return split_pieces_; }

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
  // While one is attached (set_debugging), an instruction hook stops the core exactly: before a
  // breakpoint's instruction, and after an instruction that accessed a watched byte (the access
  // done once, the PC that of the next instruction), with debug_stop() saying which; a firmware
  // halt still ends a run as halt(), with the PC (and the registers) of the faulting instruction.
  // A run without a debugger has none of these hooks.
  using WatchKind = DebugBackend::WatchKind;
  using DebugStop = DebugBackend::DebugStop;
  static constexpr size_t kMaxBreakpoints = 32;
  // The M0+'s data watchpoint unit has 2 comparators; this allows 4 of any kind.
  static constexpr size_t kMaxWatchpoints = 4;
  void set_debugging(bool on) override;
  bool debugging() const override { return debug_.code_hook.has_value(); }
  MemoryLayout memory_layout() const override { return {kFlashBase, kFlashSize, kFlashPage, kRamBase, kRamSize}; }
  const std::vector<Bus::Region>& bus_regions() const override { return board_.bus().regions(); }
  const DebugStop& debug_stop() const override { return debug_.stop; }
  // Before the core runs again for the debugger: forgets the stop; a breakpoint at the PC does
  // not stop the first instruction (the debugger resumes from it).
  void debug_resume() override;
  void debug_step() override;
  // false: not code memory (flash or RAM), or kMaxBreakpoints are set.
  bool add_breakpoint(uint32_t addr) override;
  bool remove_breakpoint(uint32_t addr) override;
  bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind = WatchKind::kWrite) override;
  bool remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind = WatchKind::kWrite) override;
  void clear_debug_points() override;
  void set_reg(int uc_reg, uint32_t value) override;
  // Memory as a debugger sees it: flash and RAM directly (a write to flash changes the image), the
  // peripherals through the board's bus as debug accesses (Bus::debug_read: no guest error, only
  // the read side effects the chip's debug port has), with accesses of the sizes the core would
  // use. false when some byte has nothing behind it.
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
  const thumb::BlockCost& decode_cost(thumb::BlockCost& c, uint32_t addr, uint32_t size);
  void settle_prev();
  void fold_split();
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
  // A pass longer than this is no wait loop's: the anchor moves to the next backward branch.
  static constexpr uint64_t kMaxPassCycles = 4096;
  void set_anchor(uint32_t addr);
  // Whether the entry of the block at `addr` from the one at `from` means anything to the pass
  // tracking: the anchor reached, a new one to find, the pass in progress too long. Inline, as
  // are the passes let go by while the skipper backs off: both run at every block.
  bool pass_event(uint32_t addr, uint32_t from) const {
    if (addr == anchor_) return true;
    return anchor_ == kNoAnchor ? addr <= from : run_cycles_ > anchor_expires_;
  }
  bool pass_unlooked() {
    if (wait_looks_ <= 1 || state_valid_) return false;
    --wait_looks_;
    anchor_expires_ = run_cycles_ + kMaxPassCycles;
    pass_stored_ = false;
    return true;
  }
  void track_passes(uint32_t addr, uint32_t from);
  void close_pass();
  void skip_passes();
  void read_state(uint32_t out[kStateWords]) const;
  uint64_t mmio_read(uint32_t addr, unsigned size);
  void mmio_write(uint32_t addr, uint32_t value, unsigned size);

  // Exceptions (arm_exceptions.cpp).
  bool exception_pending() const;
  bool primask() const { return core_.primask_known ? core_.primask : read_primask(); }
  bool read_primask() const;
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
  void debug_insn(uint32_t addr);
  void watch_hit(uint32_t addr, unsigned size, bool write);
  void step_instruction();
  void forget_debug_stop();
  void settle_part(uint32_t upto);
  void after_debug_stop();
  void drop_translations();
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
  uint64_t skipped_instructions_ = 0;
  uint64_t split_pieces_ = 0;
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
    // The exception being handled, as IPSR shows it (0 in thread mode); the ones it preempted
    // are in Board::exceptions().
    unsigned active = 0;
    // Endless loops: a block that branches to itself, stores nothing and touches no peripheral,
    // entered twice with the same registers while nothing can interrupt it; or interrupts
    // masked for kMaskedLimit without a single peripheral access or exception (looked at once a
    // millisecond, by Backend::masked_too_long).
    uint32_t loop_regs[16] = {};
    bool loop_armed = false;
    Duration next_masked_check{0};
    uint64_t mmio_accesses = 0;
  } core_;

  // Wait loops: the anchor, and the core's state where the pass in progress began.
  uint32_t anchor_ = kNoAnchor;
  uint64_t anchor_expires_ = 0;  // run_cycles_ past which the pass in progress is too long
  unsigned unlike_passes_ = 0;
  unsigned backoff_ = 0, wait_looks_ = 0;
  bool pass_stored_ = false;
  bool state_valid_ = false;
  uint32_t pass_state_[kStateWords] = {};
  bool ram_valid_ = false;
  std::unique_ptr<uint8_t[]> ram_snapshot_;

  // The debugger's breakpoints and watchpoints, looked for by an instruction hook (with the
  // engine's PC kept at each instruction) while a debugger is attached, and a read or write
  // hook for each watchpoint, on its range and the 3 bytes before it, so an access that starts
  // earlier is seen too.
  struct Watch {
    uint32_t addr, len;
    WatchKind kind;
    size_t hook;
  };
  struct Debug {
    std::optional<size_t> code_hook;
    std::set<uint32_t> breakpoints;
    std::vector<Watch> watches;
    DebugStop stop;
    std::optional<uint32_t> skip;  // the resume address, whose breakpoint lets one pass go
    std::optional<Watch> watched;  // a watched range accessed by the running instruction
    bool fast_forward = true;      // the wait-loop setting to restore once no watchpoint is left
    int step_left = -1;            // instructions a step may still start (-1: not stepping)
  } debug_;
};

}  // namespace sim

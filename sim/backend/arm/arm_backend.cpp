// The ARM-image back end: engine set-up, memory, the run loop and the per-block time keeping.
#include "sim/backend/arm/arm_backend.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "sim/backend/arm/arm_hooks.h"

namespace sim {

namespace {

constexpr uint32_t kPage = 0x1000;  // Unicorn maps whole 4 KB pages
// uc_emu_start's end address: an odd address a Thumb PC can never hold, so only a stop ends a run.
constexpr uint64_t kNoEnd = 0xFFFFFFFF;

// Whether [addr, addr + size) lies in [base, base + region): in 64 bits, so no sum can wrap.
bool inside(uint32_t addr, uint64_t size, uint32_t base, uint32_t region) {
  return addr >= base && uint64_t{addr} - base + size <= region;
}

// "" when [addr, addr + size) lies wholly in flash or wholly in RAM; otherwise what is wrong.
std::string misplaced(const char* what, uint32_t addr, uint64_t size) {
  constexpr uint32_t kFlash = ArmBackend::kFlashBase, kRam = ArmBackend::kRamBase;
  if (inside(addr, size, kFlash, ArmBackend::kFlashSize) || inside(addr, size, kRam, ArmBackend::kRamSize)) return {};
  char text[200];
  if (inside(addr, 1, kFlash, ArmBackend::kFlashSize) || inside(addr, 1, kRam, ArmBackend::kRamSize)) {
    const bool flash = inside(addr, 1, kFlash, ArmBackend::kFlashSize);
    // cppcheck-suppress cppcheckError ; cppcheck 2.10's own value-flow limit ("cyclic reverse analysis"), not a finding
    const uint64_t end = flash ? uint64_t{kFlash} + ArmBackend::kFlashSize : uint64_t{kRam} + ArmBackend::kRamSize;
    std::snprintf(text, sizeof text, "%s of %llu bytes at 0x%08X runs %llu bytes past the end of %s (0x%08llX)", what,
                  static_cast<unsigned long long>(size), addr,
                  static_cast<unsigned long long>(uint64_t{addr} + size - end), flash ? "flash" : "RAM",
                  static_cast<unsigned long long>(end));
  } else {
    std::snprintf(text, sizeof text,
                  "%s of %llu bytes at 0x%08X lies outside flash (0x%08X, 64 KB) and RAM (0x%08X, 8 KB)", what,
                  static_cast<unsigned long long>(size), addr, kFlash, kRam);
  }
  return text;
}

}  // namespace

ArmBackend::ArmBackend(Board& board, const std::string& elf_path)
    : Backend(board.clock(), board.systick()),
      board_(board),
      exceptions_(*this, engine_, board.exceptions(), board.scb()),
      passes_(*this, skipper(), engine_.ram(), kRamSize),
      debugger_(*this, engine_, board.bus(), board.guest_log(), this),
      image_(elf_path) {
  load_image();
  map_peripherals();
  ArmHooks::install(*this);
  reset();
}

ArmBackend::~ArmBackend() = default;

// Each segment's bytes go to its load address, where the reset handler finds them; its run-time
// extent must lie in flash or RAM as well (the .bss and the stack the start-up code clears).
void ArmBackend::load_image() {
  for (const ElfImage::Segment& s : image_.segments()) {
    const uint64_t n = s.bytes.size();
    std::string problem = n > 0 ? misplaced("segment", s.paddr, n) : std::string();
    if (problem.empty()) problem = misplaced("segment's memory", s.vaddr, s.mem_size);
    if (!problem.empty())
      throw std::runtime_error("ELF image " + image_.path() + ": " + problem +
                               "; link the image with the STM32L053R8 memory map (64 KB of flash at 0x08000000, 8 KB "
                               "of RAM at 0x20000000)");
    if (n == 0) continue;
    // misplaced() has found the bytes wholly in flash or wholly in RAM.
    uint8_t* to = s.paddr >= kRamBase ? engine_.ram() + (s.paddr - kRamBase) : engine_.flash() + (s.paddr - kFlashBase);
    std::memcpy(to, s.bytes.data(), n);
  }
  const auto estack = image_.symbol("_estack");
  const auto end = image_.symbol("_end") ? image_.symbol("_end") : image_.symbol("_ebss");
  if (estack && *estack > kRamBase && *estack <= kRamBase + kRamSize) estack_ = *estack;
  if (end && *end >= kRamBase && *end <= estack_) paint_from_ = (*end + 3) & ~3u;
}

void ArmBackend::map_peripherals() {
  std::set<uint32_t> pages;
  for (const Bus::Region& r : board_.bus().regions())
    for (uint64_t p = r.base & ~(kPage - 1); p < uint64_t{r.base} + r.size; p += kPage)
      pages.insert(static_cast<uint32_t>(p));
  for (auto it = pages.begin(); it != pages.end();) {
    const uint32_t base = *it;
    uint32_t size = 0;
    while (it != pages.end() && *it == base + size) {
      size += kPage;
      ++it;
    }
    if (base < kFlashSize || (base >= kFlashBase && base - kFlashBase < kFlashSize) ||
        (base >= kRamBase && base - kRamBase < kRamSize))
      throw std::logic_error("ArmBackend: a bus region overlaps flash or RAM");
    mmio_ranges_.push_back(std::make_unique<MmioRange>(MmioRange{this, base}));
    engine_.map_mmio(base, size, ArmHooks::mmio_read, ArmHooks::mmio_write, mmio_ranges_.back().get());
  }
}

void ArmBackend::reset() {
  // RAM holds no defined value at power-up; painting all of it also shows a start-up that
  // forgets to copy .data or clear .bss.
  for (uint32_t off = 0; off < kRamSize; off += 4) std::memcpy(engine_.ram() + off, &kPaint, 4);
  const uint32_t sp = read_word(0), entry = read_word(4);
  uint32_t zero = 0;
  uc_engine* uc = engine_.uc();
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) uc_reg_write(uc, r, &zero);
  uint32_t lr = 0xFFFFFFFF, xpsr = 0x01000000, sp_word = sp & ~3u, pc = entry & ~1u;
  uc_reg_write(uc, UC_ARM_REG_SP, &sp_word);
  uc_reg_write(uc, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc, UC_ARM_REG_PRIMASK, &zero);
  uc_reg_write(uc, UC_ARM_REG_CONTROL, &zero);
  uc_reg_write(uc, UC_ARM_REG_PC, &pc);
  forget_halt();  // and a request from before the reset is void
  debugger_.on_reset();
  passes_.forget();
  exceptions_.reset();
  halts_.reset();
  core_ = CoreState{};
  board_.exceptions().reset();
  if ((entry & 1) == 0)
    stop_with(Halt::Reason::kHardFault, pc,
              "reset vector (word 1 of the vector table) lacks the Thumb bit: the core locks up");
}

uint32_t ArmBackend::read_symbol(std::string_view name) const {
  const auto addr = image_.symbol(name);
  if (!addr) throw std::out_of_range("ArmBackend::read_symbol: the image has no symbol " + std::string(name));
  return read_word(*addr);
}

uint32_t ArmBackend::stack_high_water() const {
  for (uint32_t a = paint_from_; a < estack_; a += 4)
    if (read_word(a) != kPaint) return estack_ - a;
  return 0;
}

// ---- the run loop ----

// A run without a condition (run_for) has no checks to make every kCondPeriod.
bool ArmBackend::run_to(Duration deadline, const std::function<bool()>* cond) {
  if (halted()) return false;
  if (halt_requested()) {
    halt_as_requested(pc());
    return false;
  }
  Clock& clock = board_.clock();
  stop_at_ = deadline;
  cond_ = cond;
  next_cond_check_ = clock.now() + kCondPeriod;
  cond_met_ = false;
  while (!core_.error && !halted() && !cond_met_ &&
         debugger_.debug_stop().kind == DebugBackend::DebugStop::Kind::kNone && clock.now() < stop_at_)
    run_engine();
  cond_ = nullptr;
  if (core_.error) std::rethrow_exception(std::exchange(core_.error, nullptr));
  return cond_met_;
}

void ArmBackend::run_engine() {
  if (core_.asleep) {  // the last run ended with the core asleep in WFI: it sleeps on
    sleep();
    if (core_.asleep) return;
  }
  core_.stop_requested = false;
  core_.resume = false;
  core_.prev = nullptr;
  service_at_ = run_cycles_;  // plan at the first block
  const uc_err err = uc_emu_start(engine_.uc(), pc() | 1u, kNoEnd, 0, 0);
  core_.primask_known = false;
  fold_split();
  after_stop();
  if (core_.error || halted() || cond_met_ || core_.resume) return;
  if (err != UC_ERR_OK) return stop_on_error(err);
  if (core_.stop_requested) return;
  // The engine returns by itself only after WFI or WFE: the core sleeps until something is due.
  settle();
  const uint32_t at = pc();
  const uint8_t* p = engine_.host_address(at - 2, 2);
  const uint16_t hw = p ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
  if (hw == 0xBF30 || hw == 0xBF20) return sleep();
  stop_with(Halt::Reason::kHardFault, at, "the emulator stopped for no known reason");
}

// The core sleeps until an exception is pending (or a halt is requested); a run that ends first
// leaves it asleep, so the next one does not run the code after WFI before a wake-up.
void ArmBackend::sleep() {
  idle();
  core_.asleep = !exceptions_.pending() && !halt_requested();
}

void ArmBackend::request_stop() {
  fold_split();
  core_.stop_requested = true;
  core_.prev = nullptr;  // the block whose entry stopped the engine runs again when it resumes
  uc_emu_stop(engine_.uc());
}

// ---- time ----

void ArmHooks::block(uc_engine*, uint64_t addr, uint32_t size, void* self) {
  ArmBackend& b = *static_cast<ArmBackend*>(self);
  b.guarded([&] { b.block_entry(static_cast<uint32_t>(addr), size); });
}

// The hot path: a few additions and compares with the block's cost worked out when it was first
// seen; the engine is asked for nothing unless the block before changed PRIMASK, a block loops
// on itself with interrupts masked or in a handler, or the time of a planned look has come.
void ArmBackend::block_entry(uint32_t addr, uint32_t size) {
  const thumb::BlockCost* const prev = core_.prev;  // null: the block a stopped engine resumes at
  if (prev != nullptr && !prev->ends_flow && addr == core_.prev_addr + prev->size) [[unlikely]] {
    // The engine split the block here: its next piece, with no look at anything in between.
    ++split_pieces_;
    core_.split_cycles += prev->cycles;
    core_.split_instructions += prev->instructions;
    core_.split_store = core_.split_store || prev->has_store;
    if (prev->masks) core_.primask_known = false;
    core_.prev = &costs_.of(addr, size);
    core_.prev_addr = addr;
    return;
  }
  const uint32_t from = core_.block_addr;
  if (prev != nullptr) {
    const uint64_t cycles = uint64_t{prev->cycles} + core_.split_cycles;
    run_cycles_ += cycles - std::min(core_.block_credit, cycles);
    if (prev->taken_extra != 0 && addr != core_.prev_addr + prev->size) run_cycles_ += prev->taken_extra;
    instructions_ += prev->instructions + core_.split_instructions;
    const bool stored = prev->has_store || core_.split_store;
    passes_.note_store(stored);
    if (prev->masks) core_.primask_known = false;
    core_.split_cycles = core_.split_instructions = 0;
    core_.split_store = false;
    if (addr == from && !stored && !core_.mmio_in_block && (exceptions_.active() != 0 || primask())) {
      check_loop(addr);
      if (core_.stop_requested) return;
    } else {
      halts_.disarm();
    }
  } else {
    fold_split();
    core_.primask_known = false;
  }
  core_.mmio_in_block = false;
  core_.block_credit = 0;
  core_.prev = &costs_.of(addr, size);
  core_.prev_addr = addr;
  core_.block_addr = addr;
  if (prev != nullptr && skipper().enabled() && passes_.event(addr, from, run_cycles_) &&
      !passes_.unlooked(addr, run_cycles_))
    passes_.track(addr, from, exceptions_.active() != 0);
  if (run_cycles_ >= service_at_) service(addr);
}

// The pieces of a split block counted at once, where the engine stops in it (the piece it runs is
// counted as an unsplit block's would be).
void ArmBackend::fold_split() {
  if (core_.split_instructions == 0) return;
  const uint64_t used = std::min<uint64_t>(core_.block_credit, core_.split_cycles);
  run_cycles_ += core_.split_cycles - used;
  core_.block_credit -= used;
  instructions_ += core_.split_instructions;
  passes_.note_store(core_.split_store);
  core_.split_cycles = core_.split_instructions = 0;
  core_.split_store = false;
}

void ArmBackend::settle() {
  fold_split();
  if (core_.prev == nullptr) return;
  run_cycles_ += core_.prev->cycles - std::min<uint64_t>(core_.block_credit, core_.prev->cycles);
  core_.block_credit = 0;
  instructions_ += core_.prev->instructions;
  core_.prev = nullptr;
}

void ArmBackend::flush_cycles() {
  if (run_cycles_ == flushed_) return;
  const uint64_t n = run_cycles_ - flushed_;
  flushed_ = run_cycles_;
  board_.clock().advance_cycles(n);
}

void ArmBackend::service(uint32_t addr) {
  flush_cycles();
  if (halt_requested()) {
    core_.prev = nullptr;  // the block at addr has not run
    return halt_as_requested(addr);
  }
  const Duration now = board_.clock().now();
  if (cond_ != nullptr && now >= next_cond_check_) {
    next_cond_check_ = now + kCondPeriod;
    if ((*cond_)()) {
      cond_met_ = true;
      return request_stop();
    }
  }
  if (now >= stop_at_) return request_stop();
  check_masked(addr);
  if (core_.stop_requested) return;
  if (exceptions_.pending() && !primask()) {
    core_.prev = nullptr;  // the block at addr has not run; the handler goes first
    exceptions_.take(addr);
  }
  plan_service();
}

uint64_t ArmBackend::cycles_until(Duration t) const {
  return board_.clock().cycles_to_reach(t, WaitLoopSkipper::kMaxSkipCycles);
}

// The next look at the models comes when something may have changed for the core (an event, a
// SysTick wrap, the run's end, the condition's next check), at once while an exception waits
// for PRIMASK to clear.
void ArmBackend::plan_service() {
  uint64_t n = skipper().cycles_to_change(stop_at_);
  if (cond_ != nullptr) n = std::min(n, cycles_until(next_cond_check_));
  if (exceptions_.pending()) n = 0;
  service_at_ = run_cycles_ + std::max<uint64_t>(n, 1);
}

// ---- peripherals ----

// A model sees the time at the start of the accessing block; a second access in the same block
// comes at least one load or store (2 cycles) after the one before, taken from the block's cost.
void ArmBackend::time_access() {
  ++core_.mmio_accesses;
  if (core_.mmio_in_block) {
    run_cycles_ += 2;
    core_.block_credit += 2;
  }
  core_.mmio_in_block = true;
  flush_cycles();
}

uint64_t ArmBackend::mmio_read(uint32_t addr, unsigned size) {
  time_access();
  try {
    const Duration due = board_.clock().next_event();
    const uint32_t v = board_.bus().read(addr, size);
    if (halt_requested()) halt_as_requested(faulting_pc(addr));
    skipper().read(addr, size, v);
    if (board_.clock().next_event() != due) service_at_ = run_cycles_;  // plan again at the next block
    return v;
  } catch (const BusFault& f) {
    stop_at_access(Halt::Reason::kUnmappedAccess, addr, f.what());
    return 0;
  }
}

void ArmBackend::mmio_write(uint32_t addr, uint32_t value, unsigned size) {
  time_access();
  skipper().disturb();
  try {
    board_.bus().write(addr, value, size);
    if (halt_requested()) halt_as_requested(faulting_pc(addr));
    service_at_ = run_cycles_;  // events, SysTick or a pending exception may have changed
  } catch (const BusFault& f) {
    stop_at_access(Halt::Reason::kUnmappedAccess, addr, f.what());
  }
}

// The core sleeps in WFI: time moves on to the next thing that may wake it.
void ArmBackend::idle() {
  flush_cycles();
  Clock& clock = board_.clock();
  // WFI wakes on an exception that could preempt were PRIMASK clear; it is then taken or not.
  // A requested halt wakes it too, to be made before the next instruction.
  while (!exceptions_.pending() && !halt_requested() && clock.now() < stop_at_) {
    if (cond_ != nullptr && clock.now() >= next_cond_check_) {
      next_cond_check_ = clock.now() + kCondPeriod;
      if ((*cond_)()) {
        cond_met_ = true;
        return;
      }
    }
    uint64_t n = skipper().cycles_to_change(stop_at_);
    if (cond_ != nullptr) n = std::min(n, cycles_until(next_cond_check_));
    clock.advance_cycles(std::max<uint64_t>(n, 1));
  }
}

bool ArmBackend::read_primask() const {
  core_.primask = (reg(UC_ARM_REG_PRIMASK) & 1) != 0;
  core_.primask_known = true;
  return core_.primask;
}

void ArmBackend::charge(uint32_t cycles, bool returned) {
  run_cycles_ += cycles;
  if (returned) service_at_ = run_cycles_;  // one pending meanwhile is taken now (tail-chained)
}

// ---- wait loops ----

PassTracker::Core::Counts ArmBackend::flush() {
  flush_cycles();
  return counts();
}

void ArmBackend::skip_passes() {
  const uint64_t passes = skipper().skip(stop_at_);
  if (passes == 0) return;
  const uint64_t n = passes * skipper().pass_cycles();
  run_cycles_ += n;
  flushed_ += n;
  instructions_ += passes * skipper().pass_instructions();
  skipped_instructions_ += passes * skipper().pass_instructions();
  service_at_ = run_cycles_;
}

// ---- for the debugger ----

void ArmBackend::step() {
  if (exceptions_.pending() && !primask()) {
    core_.asleep = false;
    core_.prev = nullptr;
    exceptions_.take(pc());
    flush_cycles();
  } else {
    step_instruction();
  }
}

// One instruction: the instruction hook lets the first start and stops the engine at the next
// (settling the instruction's own cycles). Time checks and exception entry wait until it is done.
void ArmBackend::step_instruction() {
  const uint32_t from = pc();
  core_.stop_requested = false;
  core_.resume = false;
  core_.prev = nullptr;
  core_.asleep = false;
  service_at_ = UINT64_MAX;
  debugger_.stepping(true);
  const uc_err err = uc_emu_start(engine_.uc(), from | 1u, kNoEnd, 0, 0);
  debugger_.stepping(false);
  after_stop();
  if (core_.error) std::rethrow_exception(std::exchange(core_.error, nullptr));
  if (halted()) return;
  if (core_.resume) {  // an exception return, done outside the engine
    flush_cycles();
    return;
  }
  if (err != UC_ERR_OK) return stop_on_error(err);
  if (!core_.stop_requested) {
    // The engine returns by itself after WFI or WFE: the core sleeps until an exception comes.
    settle();
    core_.asleep = !exceptions_.pending();
  }
  flush_cycles();
}

// The cycles of the running block's instructions before `upto` count, and the engine stops. A
// block whose first instruction is `upto` has not run at all.
void ArmBackend::stop_before(uint32_t upto) {
  if (core_.prev != nullptr && upto > core_.prev_addr && upto - core_.prev_addr <= core_.prev->size) {
    if (const auto c = costs_.part(core_.prev_addr, upto - core_.prev_addr)) {
      run_cycles_ += c->cycles - std::min<uint64_t>(core_.block_credit, c->cycles);
      instructions_ += c->instructions;
    }
  }
  core_.prev = nullptr;
  core_.block_credit = 0;
  flush_cycles();
  request_stop();
}

void ArmBackend::code_changed(uint32_t addr, uint32_t n) {
  engine_.drop_translations(addr, n);
  if (addr < kFlashSize || addr - kFlashBase < kFlashSize) costs_.forget_flash();
}

// After the engine has stopped. A halt leaves the PC on the faulting instruction (the engine may
// hold another: the start of its block, or the instruction after a peripheral access).
void ArmBackend::after_stop() {
  if (halted() && halt().pc != 0) engine_.set_reg(UC_ARM_REG_PC, halt().pc);
}

}  // namespace sim

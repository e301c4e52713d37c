// A peripheral model's register table and the bus-access checks every model shares.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/guest_log.h"

namespace sim {

enum class Access : uint8_t {
  kReadWrite,    // bits outside `writable` are read-only or reserved: a write that would change them is reported
  kMasked,       // bits outside `writable` are not implemented: they read 0 and writes to them are ignored quietly
  kReadOnly,     // any write is reported and ignored
  kWriteOnly,    // reads return 0 (reported); the model acts on each written value, nothing is stored
  kWrite1Clear,  // writing 1 clears a bit, writing 0 leaves it
  kCustom,       // the model decides what a write does (set/clear registers, keyed registers, ...)
};

struct RegDef {
  uint32_t offset;
  const char* name;
  uint32_t reset;
  uint32_t writable;  // for kWriteOnly/kWrite1Clear/kCustom: the bits a write may set
  Access access;
  bool word_only = false;  // byte and halfword accesses are reported (the core's word-only registers)
};

// A control bit a model does not implement, named for the guest log.
struct UnmodelledBit {
  uint32_t mask;
  const char* name;
};

// Base of the register-level models: decodes offsets through the model's table, applies the access
// kind, and reports what the hardware would not accept: unknown offsets, misaligned accesses, writes
// to read-only bits, reads of write-only registers, and any access while the peripheral's clock is
// off (reads then return 0 and writes are dropped, as an unclocked APB peripheral does).
// Byte and halfword accesses read and write their lanes of the 32-bit register.
class RegisterBlock : public Peripheral {
 public:
  const char* name() const override { return name_; }
  uint32_t read(uint32_t offset, unsigned size) final;
  void write(uint32_t offset, uint32_t value, unsigned size) final;

  // The register's current value, as a word read would return it, without any read side effect.
  // 0 for an offset the table does not hold.
  uint32_t peek(uint32_t offset) const;
  bool has_register(uint32_t offset) const { return index_of(offset) >= 0; }

  // A system reset (the NRST pin): every register of the table back to its reset value, nothing
  // reported. A model with state beyond its registers (timers, lines, flags) resets that too.
  virtual void reset();

 protected:
  // clock_on tells whether the peripheral's RCC clock is on; empty means always on.
  RegisterBlock(const char* name, GuestLog& log, std::span<const RegDef> table, std::function<bool()> clock_on = {});

  // Hooks, all called with the register's word offset.
  virtual uint32_t value_of(uint32_t offset) const { return values_[static_cast<size_t>(index_of(offset))]; }
  virtual void on_read(uint32_t /*offset*/) {}
  // After the write was applied: old is the value before it, written the word the access wrote
  // (lanes it did not touch keep their old contents for kReadWrite/kMasked, are 0 otherwise).
  virtual void on_write(uint32_t /*offset*/, uint32_t /*old*/, uint32_t /*written*/) {}

  // Stored value of a register of the table (the model's own state; no checks, no side effects).
  uint32_t& reg(uint32_t offset) { return values_[static_cast<size_t>(index_of(offset))]; }
  uint32_t reg(uint32_t offset) const { return values_[static_cast<size_t>(index_of(offset))]; }
  bool bit(uint32_t offset, uint32_t mask) const { return (value_of(offset) & mask) != 0; }
  void set_bits(uint32_t offset, uint32_t mask, bool on);
  const char* reg_name(uint32_t offset) const;
  // Whether the peripheral's RCC clock is on (models that receive from outside check it).
  bool clock_running() const { return !clock_on_ || clock_on_(); }

  // One guest-log entry, prefixed by the model's name. The log bounds what it keeps, so a
  // firmware spinning on a bad access cannot fill memory.
  void report(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // A feature the model does not implement, asked for by the firmware (a gap of the model, not a
  // guest error); report_unmodelled() says it has been switched on.
  void report_unimplemented(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void report_unmodelled(const char* reg, const char* feature);
  // Reports each bit of `bits` that is set in `rose` (the bits that have just been switched on).
  void report_unmodelled_bits(const char* reg, std::span<const UnmodelledBit> bits, uint32_t rose);
  GuestLog& guest_log() { return log_; }

 private:
  int index_of(uint32_t offset) const;
  bool check_access(const RegDef*& def, uint32_t offset, unsigned size, bool is_write);
  void apply_write(const RegDef& def, uint32_t word_offset, uint32_t lanes, uint32_t lane_mask);

  const char* name_;
  GuestLog& log_;
  std::span<const RegDef> table_;
  std::function<bool()> clock_on_;
  std::vector<uint32_t> values_;
  std::vector<int16_t> index_;  // word offset / 4 -> table index, -1 for holes
};

}  // namespace sim

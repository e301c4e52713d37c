// Register-table base of the peripheral models.
#include "sim/core/regs.h"

#include <cstdarg>

namespace sim {

namespace {
uint32_t size_mask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }
}  // namespace

RegisterBlock::RegisterBlock(const char* name, GuestLog& log, std::span<const RegDef> table,
                             std::function<bool()> clock_on)
    : name_(name), log_(log), table_(table), clock_on_(std::move(clock_on)) {
  uint32_t top = 0;
  for (const RegDef& d : table_) top = d.offset > top ? d.offset : top;
  index_.assign(top / 4 + 1, -1);
  values_.reserve(table_.size());
  for (size_t i = 0; i < table_.size(); ++i) {
    index_[table_[i].offset / 4] = static_cast<int16_t>(i);
    values_.push_back(table_[i].access == Access::kWriteOnly ? 0 : table_[i].reset);
  }
}

void RegisterBlock::reset() {
  for (size_t i = 0; i < table_.size(); ++i) values_[i] = table_[i].access == Access::kWriteOnly ? 0 : table_[i].reset;
}

int RegisterBlock::index_of(uint32_t offset) const {
  if (offset % 4 != 0 || offset / 4 >= index_.size()) return -1;
  return index_[offset / 4];
}

uint32_t RegisterBlock::peek(uint32_t offset) const {
  const int i = index_of(offset);
  if (i < 0 || table_[static_cast<size_t>(i)].access == Access::kWriteOnly) return 0;
  return value_of(offset);
}

void RegisterBlock::set_bits(uint32_t offset, uint32_t mask, bool on) {
  uint32_t& r = reg(offset);
  r = on ? (r | mask) : (r & ~mask);
}

const char* RegisterBlock::reg_name(uint32_t offset) const {
  const int i = index_of(offset);
  return i < 0 ? "?" : table_[static_cast<size_t>(i)].name;
}

void RegisterBlock::report(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_.vreport(GuestLog::Fault::kGuestError, name_, fmt, ap);
  va_end(ap);
}

void RegisterBlock::report_unimplemented(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_.vreport(GuestLog::Fault::kUnimplemented, name_, fmt, ap);
  va_end(ap);
}

void RegisterBlock::report_unmodelled(const char* reg, const char* feature) {
  report_unimplemented(
      "%s: %s switched on, which this model does not implement; the board will not behave like the chip", reg, feature);
}

void RegisterBlock::report_unmodelled_bits(const char* reg, std::span<const UnmodelledBit> bits, uint32_t rose) {
  for (const UnmodelledBit& b : bits)
    if (rose & b.mask) report_unmodelled(reg, b.name);
}

// Shared checks of read and write: size, alignment, known offset, clock gate, word-only registers.
// Returns false when the access must not reach the register.
bool RegisterBlock::check_access(const RegDef*& def, uint32_t offset, unsigned size, bool is_write) {
  const char* what = is_write ? "write" : "read";
  if ((size != 1 && size != 2 && size != 4) || offset % size != 0) {
    report("%u-byte %s at offset 0x%03X is misaligned or of an invalid size: ignored", size, what, offset);
    return false;
  }
  const int i = index_of(offset & ~3u);
  if (i < 0) {
    report("%s of unknown offset 0x%03X: the block has no register there (ignored, reads 0)", what, offset);
    return false;
  }
  def = &table_[static_cast<size_t>(i)];
  if (clock_on_ && !clock_on_()) {
    report("%s of %s while the peripheral's clock is off: ignored (reads 0); enable it in RCC first", what, def->name);
    return false;
  }
  if (def->word_only && size != 4)
    report("%u-byte %s of %s: this register takes word accesses only", size, what, def->name);
  return true;
}

uint32_t RegisterBlock::read(uint32_t offset, unsigned size) {
  const RegDef* def = nullptr;
  if (!check_access(def, offset, size, false)) return 0;
  if (def->access == Access::kWriteOnly) {
    report("read of write-only register %s returns 0", def->name);
    return 0;
  }
  const uint32_t word = offset & ~3u;
  const uint32_t value = value_of(word);
  on_read(word);
  return (value >> (8 * (offset & 3))) & size_mask(size);
}

void RegisterBlock::write(uint32_t offset, uint32_t value, unsigned size) {
  const RegDef* def = nullptr;
  if (!check_access(def, offset, size, true)) return;
  const unsigned shift = 8 * (offset & 3);
  const uint32_t lane_mask = size_mask(size) << shift;
  apply_write(*def, offset & ~3u, (value << shift) & lane_mask, lane_mask);
}

void RegisterBlock::apply_write(const RegDef& def, uint32_t word, uint32_t lanes, uint32_t lane_mask) {
  const uint32_t old = value_of(word);
  switch (def.access) {
    case Access::kReadOnly: report("write of 0x%08X to read-only register %s ignored", lanes, def.name); return;
    case Access::kReadWrite:
    case Access::kMasked: {
      const uint32_t merged = (old & ~lane_mask) | lanes;
      const uint32_t fixed = (merged ^ old) & ~def.writable;
      if (def.access == Access::kReadWrite && fixed != 0)
        report("write of 0x%08X to %s tries to change read-only or reserved bits 0x%08X (kept)", merged, def.name,
               fixed);
      reg(word) = (old & ~def.writable) | (merged & def.writable);
      on_write(word, old, merged);
      return;
    }
    case Access::kWrite1Clear:
    case Access::kWriteOnly:
    case Access::kCustom:
      if ((lanes & ~def.writable) != 0)
        report("write of 0x%08X to %s sets reserved bits 0x%08X (ignored)", lanes, def.name, lanes & ~def.writable);
      if (def.access == Access::kWrite1Clear) reg(word) &= ~(lanes & def.writable);
      on_write(word, old, lanes & def.writable);
      return;
  }
}

}  // namespace sim

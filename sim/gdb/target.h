// What the GDB server debugs: one Cortex-M core with its memory; its owner runs it.
#pragma once

#include <cstdint>
#include <span>

namespace sim::gdb {

class Target {
 public:
  // r0-r12, sp, lr, pc, xpsr: the target description's registers, numbered 0 to 16.
  static constexpr unsigned kRegisters = 17;

  virtual ~Target() = default;
  virtual uint32_t read_register(unsigned n) = 0;  // n < kRegisters
  virtual void write_register(unsigned n, uint32_t value) = 0;
  // false when some byte of the range has no memory or peripheral behind it.
  virtual bool read_memory(uint32_t addr, std::span<uint8_t> out) = 0;
  virtual bool write_memory(uint32_t addr, std::span<const uint8_t> bytes) = 0;
  // false when the address holds no code or the target has no room for another.
  virtual bool insert_breakpoint(uint32_t addr) = 0;
  virtual bool remove_breakpoint(uint32_t addr) = 0;
  virtual bool insert_watchpoint(uint32_t addr, uint32_t len) = 0;
  virtual bool remove_watchpoint(uint32_t addr, uint32_t len) = 0;
  // Processor reset; the core stays held at the reset vector.
  virtual void reset() = 0;
};

}  // namespace sim::gdb

// What the GDB server debugs: one Cortex-M core with its memory; its owner runs it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim::gdb {

class Target {
 public:
  // r0-r12, sp, lr, pc, xpsr (GDB's org.gnu.gdb.arm.m-profile), then msp, psp, primask, control
  // (org.gnu.gdb.arm.m-system): the target description's registers, numbered 0 to 20.
  static constexpr unsigned kRegisters = 21;
  static constexpr unsigned kCoreRegisters = 17;  // what a 'g' packet of the core feature alone holds

  // A range of the memory map GDB is given: flash it programs with the flash packets (in whole
  // blocks, erased to 0xFF first), RAM and peripherals it reads and writes, ROM it only reads.
  struct Region {
    enum class Kind { kFlash, kRam, kRom };
    Kind kind;
    uint32_t start, length;
    uint32_t block = 0;  // flash: the erase page
  };
  enum class Watch { kWrite, kRead, kAccess };

  virtual ~Target() = default;
  virtual uint32_t read_register(unsigned n) = 0;  // n < kRegisters
  virtual void write_register(unsigned n, uint32_t value) = 0;
  // false when some byte of the range has no memory or peripheral behind it.
  virtual bool read_memory(uint32_t addr, std::span<uint8_t> out) = 0;
  virtual bool write_memory(uint32_t addr, std::span<const uint8_t> bytes) = 0;
  // In address order, not overlapping.
  virtual std::vector<Region> memory_map() = 0;
  // false when the address holds no code or the target has no room for another.
  virtual bool insert_breakpoint(uint32_t addr) = 0;
  virtual bool remove_breakpoint(uint32_t addr) = 0;
  virtual bool insert_watchpoint(uint32_t addr, uint32_t len, Watch kind) = 0;
  virtual bool remove_watchpoint(uint32_t addr, uint32_t len, Watch kind) = 0;
  // Processor reset; the core stays held at the reset vector.
  virtual void reset() = 0;
};

}  // namespace sim::gdb

// The system bus: guest address ranges mapped onto peripheral models.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/guest_log.h"

namespace sim {

// A register-level model of one peripheral block. Offsets are from the block's base.
class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual const char* name() const = 0;
  // size is the access width in bytes (1, 2 or 4), as the processor issued it.
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
};

// Thrown by the bus for an access to an address no model answers. Back ends turn it into a halt.
class BusFault : public std::runtime_error {
 public:
  BusFault(uint32_t addr, bool is_write, const std::string& what)
      : std::runtime_error(what), addr(addr), is_write(is_write) {}
  uint32_t addr;
  bool is_write;
};

class Bus {
 public:
  void map(uint32_t base, uint32_t size, Peripheral& p);
  uint32_t read(uint32_t addr, unsigned size);
  void write(uint32_t addr, uint32_t value, unsigned size);
  // An access by a debugger through the chip's debug port: it reaches the model as the core's
  // would (on the chip the peripheral cannot tell them apart, so a read keeps its side effects:
  // USART RDR clears RXNE, SPI DR clears RXNE and, followed by SR, OVR, SysTick CSR clears
  // COUNTFLAG), but no guest error is reported for it (`log` drops them meanwhile) and it is not
  // counted in accesses(). Throws BusFault where nothing answers.
  uint32_t debug_read(uint32_t addr, unsigned size, GuestLog& log);
  void debug_write(uint32_t addr, uint32_t value, unsigned size, GuestLog& log);

  struct Region {
    uint32_t base;
    uint32_t size;
    Peripheral* model;
  };
  // In address order.
  const std::vector<Region>& regions() const { return regions_; }
  // The region holding addr, or nullptr: the one found last if it still holds it (a driver
  // polls one block at a time), else a binary search.
  const Region* find(uint32_t addr) const {
    if (last_ != nullptr && addr - last_->base < last_->size) return last_;
    return search(addr);
  }

  uint64_t accesses() const { return accesses_; }

 private:
  const Region* search(uint32_t addr) const;

  std::vector<Region> regions_;
  mutable const Region* last_ = nullptr;
  uint64_t accesses_ = 0;
};

}  // namespace sim

// The system bus.
#include "sim/core/bus.h"

#include <cstdio>

namespace sim {

namespace {
std::string describe(uint32_t addr, bool is_write) {
  char text[96];
  std::snprintf(text, sizeof text, "%s of unmapped address 0x%08X", is_write ? "write" : "read", addr);
  return text;
}
}  // namespace

void Bus::map(uint32_t base, uint32_t size, Peripheral& p) { regions_.push_back({base, size, &p}); }

const Bus::Region* Bus::find(uint32_t addr) const {
  for (const Region& r : regions_)
    if (addr >= r.base && addr - r.base < r.size) return &r;
  return nullptr;
}

uint32_t Bus::read(uint32_t addr, unsigned size) {
  ++accesses_;
  const Region* r = find(addr);
  if (r == nullptr) throw BusFault(addr, false, describe(addr, false));
  return r->model->read(addr - r->base, size);
}

void Bus::write(uint32_t addr, uint32_t value, unsigned size) {
  ++accesses_;
  const Region* r = find(addr);
  if (r == nullptr) throw BusFault(addr, true, describe(addr, true));
  r->model->write(addr - r->base, value, size);
}

}  // namespace sim

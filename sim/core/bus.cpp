// The system bus.
#include "sim/core/bus.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace sim {

namespace {
std::string describe(uint32_t addr, bool is_write) {
  char text[96];
  std::snprintf(text, sizeof text, "%s of unmapped address 0x%08X", is_write ? "write" : "read", addr);
  return text;
}
}  // namespace

// Kept in address order for the search; a region that overlaps one mapped before is refused.
void Bus::map(uint32_t base, uint32_t size, Peripheral& p) {
  const auto at =
      std::upper_bound(regions_.begin(), regions_.end(), base, [](uint32_t a, const Region& r) { return a < r.base; });
  const bool overlaps_before = at != regions_.begin() && base - std::prev(at)->base < std::prev(at)->size;
  const bool overlaps_after = at != regions_.end() && at->base - base < size;
  if (size == 0 || overlaps_before || overlaps_after) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Bus::map: %u bytes at 0x%08X for %s: empty, or overlapping a region mapped before", size, base,
                  p.name());
    throw std::logic_error(text);
  }
  regions_.insert(at, Region{base, size, &p});
  last_ = nullptr;
}

const Bus::Region* Bus::search(uint32_t addr) const {
  const auto at =
      std::upper_bound(regions_.begin(), regions_.end(), addr, [](uint32_t a, const Region& r) { return a < r.base; });
  if (at == regions_.begin()) return nullptr;
  const Region& r = *std::prev(at);
  if (addr - r.base >= r.size) return nullptr;
  last_ = &r;
  return &r;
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

uint32_t Bus::debug_read(uint32_t addr, unsigned size, GuestLog& log) {
  const Region* r = find(addr);
  if (r == nullptr) throw BusFault(addr, false, describe(addr, false));
  const GuestLog::DebugAccess quiet(log);
  return r->model->read(addr - r->base, size);
}

void Bus::debug_write(uint32_t addr, uint32_t value, unsigned size, GuestLog& log) {
  const Region* r = find(addr);
  if (r == nullptr) throw BusFault(addr, true, describe(addr, true));
  const GuestLog::DebugAccess quiet(log);
  r->model->write(addr - r->base, value, size);
}

}  // namespace sim

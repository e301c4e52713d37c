// Decoding the cost of a block from the engine's memory.
#include "sim/backend/arm/block_costs.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

std::vector<uint16_t> halfwords(const uint8_t* code, uint32_t bytes) {
  std::vector<uint16_t> hw(bytes / 2);
  std::memcpy(hw.data(), code, hw.size() * 2);
  return hw;
}

}  // namespace

// Code the engine runs but that is not emulator memory has no bytes to decode: one instruction of
// one cycle that may store, change PRIMASK and ends the flow (so nothing is assumed of it).
const thumb::BlockCost& BlockCosts::decode(thumb::BlockCost& c, uint32_t addr, uint32_t size) {
  const uint8_t* code = engine_.host_address(addr, size);
  if (code != nullptr && size != 0) c = thumb::block_cost(halfwords(code, size).data(), size);
  else c = thumb::BlockCost{static_cast<uint16_t>(size), 1, 1, 0, true, true, true};
  return c;
}

std::optional<thumb::BlockCost> BlockCosts::part(uint32_t addr, uint32_t bytes) const {
  const uint8_t* code = engine_.host_address(addr, bytes);
  if (code == nullptr) return std::nullopt;
  return thumb::block_cost(halfwords(code, bytes).data(), bytes);
}

void BlockCosts::forget_flash() { std::fill(flash_.begin(), flash_.end(), thumb::BlockCost{}); }

}  // namespace sim

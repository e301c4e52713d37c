// The cycle costs of the blocks the engine runs, decoded from the code in the engine's memory
// (internal to sim/backend/arm).
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/backend/arm/arm_engine.h"
#include "sim/backend/arm/thumb_timing.h"

namespace sim {

// Flash blocks are decoded once, when first seen, and kept by halfword index; code elsewhere
// (RAM) may change, so it is decoded at every entry. A block is known by its address and size:
// the engine may translate the same address as blocks of different lengths.
class BlockCosts {
 public:
  explicit BlockCosts(const ArmEngine& engine) : engine_(engine), flash_(ArmEngine::kFlashSize / 2) {}

  // The block of `size` bytes at `addr` (inline: the per-block path asks at every block).
  [[gnu::always_inline]] const thumb::BlockCost& of(uint32_t addr, uint32_t size) {
    if (addr - ArmEngine::kFlashBase < ArmEngine::kFlashSize) {
      thumb::BlockCost& c = flash_[(addr - ArmEngine::kFlashBase) / 2];
      if (c.size == size && size != 0) [[likely]]
        return c;
      return decode(c, addr, size);
    }
    return decode(other_[addr], addr, size);
  }
  // The first `bytes` bytes of the block at `addr` (where the engine stopped inside it); nullopt
  // when they are not emulator memory.
  std::optional<thumb::BlockCost> part(uint32_t addr, uint32_t bytes) const;
  // Flash was written (by a debugger): every flash block is decoded afresh.
  void forget_flash();

 private:
  const thumb::BlockCost& decode(thumb::BlockCost& c, uint32_t addr, uint32_t size);

  const ArmEngine& engine_;
  std::vector<thumb::BlockCost> flash_;
  std::unordered_map<uint32_t, thumb::BlockCost> other_;
};

}  // namespace sim

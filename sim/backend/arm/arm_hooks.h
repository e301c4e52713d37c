// Unicorn's C callbacks for the ARM back end (internal to sim/backend/arm).
#pragma once

#include <unicorn/unicorn.h>

#include "sim/backend/arm/arm_backend.h"

namespace sim {

template <typename F>
void ArmBackend::guarded(F&& f) {
  try {
    f();
  } catch (...) {
    if (!core_.error) core_.error = std::current_exception();
    request_stop();
  }
}

struct ArmHooks {
  static void install(ArmBackend& b);
  // At every block (arm_backend.cpp, beside the time keeping it calls, so the two compile as one).
  static void block(uc_engine* uc, uint64_t addr, uint32_t size, void* self);
  static void interrupt(uc_engine* uc, uint32_t intno, void* self);
  static bool unmapped(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* self);
  static bool write_prot(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* self);
  // Debugging (ArmDebugger): the instruction hook and a watchpoint's memory hook.
  static void debug_code(uc_engine* uc, uint64_t addr, uint32_t size, void* self);
  static void watch(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value, void* self);
  static uint64_t mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* range);
  static void mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* range);
};

}  // namespace sim

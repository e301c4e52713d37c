// Unicorn's callbacks: they turn engine events into ArmBackend calls and keep C++ exceptions from
// crossing the engine's C frames (an exception is kept and rethrown once the engine has stopped).
#include "sim/backend/arm/arm_hooks.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

// The cast is right only for hooks registered with an ArmBackend pointer as user data, as
// install() does; the two MMIO callbacks receive an MmioRange instead.
ArmBackend& backend(void* self) { return *static_cast<ArmBackend*>(self); }

// The hook handle is dropped, so a hook added here cannot be removed on its own later. A refused
// hook throws, since the run would otherwise miss those events silently.
void add(uc_engine* uc, int type, void* cb, void* self, uint64_t begin, uint64_t end) {
  uc_hook h;
  const uc_err err = uc_hook_add(uc, &h, type, cb, self, begin, end);
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("Unicorn: add hook: ") + uc_strerror(err));
}

}  // namespace

// A begin of 1 above an end of 0 is Unicorn's way to say every address.
void ArmHooks::install(ArmBackend& b) {
  add(b.engine_.uc(), UC_HOOK_BLOCK, reinterpret_cast<void*>(&block), &b, 1, 0);
  add(b.engine_.uc(), UC_HOOK_INTR, reinterpret_cast<void*>(&interrupt), &b, 1, 0);
  add(b.engine_.uc(), UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&unmapped), &b, 1, 0);
  add(b.engine_.uc(), UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&write_prot), &b, 1, 0);
}

void ArmHooks::interrupt(uc_engine*, uint32_t intno, void* self) {
  ArmBackend& b = backend(self);
  b.guarded([&] { b.exceptions_.from_engine(intno); });
}

bool ArmHooks::unmapped(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* self) {
  ArmBackend& b = backend(self);
  const uint32_t a = static_cast<uint32_t>(addr);
  b.guarded([&] {
    // Bit 0 is cleared in a fetch address, so EXC_RETURN 0xFFFFFFF9 arrives as 0xFFFFFFF8 and `a |
    // 1u` restores it. With no exception active the same address is reported as an ordinary bad
    // jump.
    if (type == UC_MEM_FETCH_UNMAPPED && a >= 0xFFFFFFE0u && b.exceptions_.active() != 0) {
      // A branch to EXC_RETURN that the engine took as a plain jump: return here, and let the
      // run loop resume the engine at the restored PC.
      b.exceptions_.return_from(a | 1u);
      b.core_.resume = true;
      return;
    }
    char text[128];
    if (type == UC_MEM_FETCH_UNMAPPED) {
      std::snprintf(text, sizeof text,
                    "instruction fetch from unmapped address 0x%08X (jumped from the block at 0x%08X)", a,
                    b.core_.prev_addr);
      // For a fetch the bad address is itself the place of the halt; a data access below has to be
      // traced to its instruction instead.
      b.stop_with(Halt::Reason::kUnmappedAccess, a, text);
    } else {
      std::snprintf(text, sizeof text, "%s of %d bytes at unmapped address 0x%08X: no memory or peripheral there",
                    type == UC_MEM_WRITE_UNMAPPED ? "write" : "read", size, a);
      b.stop_at_access(Halt::Reason::kUnmappedAccess, a, text);
    }
  });
  // False tells Unicorn the access was not handled, so emulation ends with an error even when
  // `resume` is set; the state recorded above tells the two cases apart.
  return false;
}

bool ArmHooks::write_prot(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* self) {
  ArmBackend& b = backend(self);
  const uint32_t a = static_cast<uint32_t>(addr);
  b.guarded([&] {
    char text[128];
    std::snprintf(text, sizeof text, "write of %d bytes to flash at 0x%08X: flash is read-only to the core", size, a);
    b.stop_at_access(Halt::Reason::kHardFault, a, text);
  });
  return false;
}

void ArmHooks::debug_code(uc_engine*, uint64_t addr, uint32_t, void* self) {
  ArmBackend& b = backend(self);
  b.guarded([&] { b.debugger_.on_instruction(static_cast<uint32_t>(addr)); });
}

void ArmHooks::watch(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* self) {
  ArmBackend& b = backend(self);
  b.guarded(
      [&] { b.debugger_.on_access(static_cast<uint32_t>(addr), static_cast<unsigned>(size), type == UC_MEM_WRITE); });
}

// Unicorn passes an offset into the mapped range, so base 0x40020000 and offset 0x14 give
// 0x40020014. If the read throws, the engine still gets a value, 0, and the kept exception
// surfaces after the stop.
uint64_t ArmHooks::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* range) {
  auto* r = static_cast<ArmBackend::MmioRange*>(range);
  uint64_t v = 0;
  r->self->guarded([&] { v = r->self->mmio_read(r->base + static_cast<uint32_t>(offset), size); });
  return v;
}

// Here the value goes before the size, the reverse of the callback's own order.
void ArmHooks::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* range) {
  auto* r = static_cast<ArmBackend::MmioRange*>(range);
  r->self->guarded(
      [&] { r->self->mmio_write(r->base + static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size); });
}

}  // namespace sim

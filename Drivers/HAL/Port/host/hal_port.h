// Register access and CPU intrinsics for the host build: every access goes to the virtual board.
#pragma once

#include <cstdint>

// Implemented by the virtual board's host back end. Addresses are guest addresses.
extern "C" {
uint32_t netlamp_port_read(uint32_t addr, unsigned size);
void netlamp_port_write(uint32_t addr, uint32_t value, unsigned size);
void netlamp_port_poll(void);       // a busy-wait spin, or a read of state only time changes: lets virtual time pass
void netlamp_port_tick_poll(void);  // the same, in a wait on the millisecond tick counter
void netlamp_port_set_primask(uint32_t masked);
uint32_t netlamp_port_primask(void);
void netlamp_port_wfi(void);  // sleeps until an interrupt could be taken
}

namespace hal {

// A register proxy: it is never backed by host memory. Its own address (the register block
// pointer plus the member offset) is the guest address that the bus decodes.
class Reg {
 public:
  uint32_t read() const { return netlamp_port_read(addr(), 4); }
  void write(uint32_t v) { netlamp_port_write(addr(), v, 4); }
  void set(uint32_t mask) { write(read() | mask); }
  void clear(uint32_t mask) { write(read() & ~mask); }
  void modify(uint32_t clear_mask, uint32_t set_mask) { write((read() & ~clear_mask) | set_mask); }

  operator uint32_t() const { return read(); }
  // clang-format off
  Reg& operator=(uint32_t v) { write(v); return *this; }
  Reg& operator|=(uint32_t mask) { set(mask); return *this; }
  Reg& operator&=(uint32_t mask) { write(read() & mask); return *this; }
  // clang-format on
  Reg(const Reg&) = delete;
  Reg& operator=(const Reg&) = delete;

 private:
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the proxy's own address is the guest address
  uint32_t addr() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }
  [[maybe_unused]] uint32_t size_keeper_;  // keeps the proxy one word wide, so member offsets match the hardware
};

inline void tick_poll() { netlamp_port_tick_poll(); }
inline void poll() { netlamp_port_poll(); }

}  // namespace hal

inline void __disable_irq() { netlamp_port_set_primask(1); }
inline void __enable_irq() { netlamp_port_set_primask(0); }
inline void __NOP() { netlamp_port_poll(); }
inline void __WFI() { netlamp_port_wfi(); }
inline uint32_t __get_PRIMASK() { return netlamp_port_primask(); }

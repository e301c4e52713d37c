// Register access and CPU intrinsics for the ARM image: plain volatile words and Thumb instructions.
#pragma once

#include <cstdint>

namespace hal {

// One 32-bit peripheral register at its own address. Zero cost: a volatile word.
class Reg {
 public:
  uint32_t read() const { return value_; }
  void write(uint32_t v) { value_ = v; }
  void set(uint32_t mask) { value_ = value_ | mask; }
  void clear(uint32_t mask) { value_ = value_ & ~mask; }
  void modify(uint32_t clear_mask, uint32_t set_mask) { value_ = (value_ & ~clear_mask) | set_mask; }

  operator uint32_t() const { return read(); }
  // clang-format off
  Reg& operator=(uint32_t v) { write(v); return *this; }
  Reg& operator|=(uint32_t mask) { set(mask); return *this; }
  Reg& operator&=(uint32_t mask) { write(read() & mask); return *this; }
  // clang-format on
  Reg(const Reg&) = delete;
  Reg& operator=(const Reg&) = delete;

 private:
  volatile uint32_t value_;
};

// Called by the busy-wait on the tick counter (tick_poll) and by every read of it (poll);
// nothing to do on the real core.
inline void tick_poll() {}
inline void poll() {}

}  // namespace hal

inline void __disable_irq() { asm volatile("cpsid i" ::: "memory"); }
inline void __enable_irq() { asm volatile("cpsie i" ::: "memory"); }
inline void __NOP() { asm volatile("nop"); }
inline void __WFI() { asm volatile("wfi" ::: "memory"); }
inline uint32_t __get_PRIMASK() {
  uint32_t r;
  asm volatile("mrs %0, primask" : "=r"(r));
  return r;
}

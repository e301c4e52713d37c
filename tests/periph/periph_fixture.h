// A bare chip for the peripheral-model tests: every model on a bus at its address, clock gates from RCC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/serial_recorder.h"
#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/display_bus.h"
#include "sim/core/guest_log.h"
#include "sim/core/serial.h"
#include "sim/periph/exti.h"
#include "sim/periph/flash_if.h"
#include "sim/periph/gpio.h"
#include "sim/periph/nvic.h"
#include "sim/periph/pwr.h"
#include "sim/periph/rcc.h"
#include "sim/periph/scb.h"
#include "sim/periph/spi.h"
#include "sim/periph/syscfg.h"
#include "sim/periph/systick.h"
#include "sim/periph/usart.h"

namespace sim::test {

// Addresses written out from the memory map, not taken from the models' constants.
struct Chip {
  Clock clock;
  GuestLog log;
  Rcc rcc{clock, log};
  Pwr pwr{clock, log, gate(Rcc::Gate::kPwr)};
  FlashIf flash{clock, log};
  Gpio gpio_a{'A', clock, log, gate(Rcc::Gate::kGpioA)};
  Gpio gpio_b{'B', clock, log, gate(Rcc::Gate::kGpioB)};
  Gpio gpio_c{'C', clock, log, gate(Rcc::Gate::kGpioC)};
  Gpio gpio_h{'H', clock, log, gate(Rcc::Gate::kGpioH)};
  Syscfg syscfg{clock, log, gate(Rcc::Gate::kSyscfg)};
  Exti exti{clock, log};
  Usart usart1{"USART1", clock, log, [this] { return rcc.usart1_kernel_hz(); }, gate(Rcc::Gate::kUsart1)};
  Usart usart2{"USART2", clock, log, [this] { return rcc.usart2_kernel_hz(); }, gate(Rcc::Gate::kUsart2)};
  Spi spi1{"SPI1", clock, log, [this] { return rcc.pclk2_hz(); }, gate(Rcc::Gate::kSpi1)};
  SysTick systick{clock, log};
  Scb scb{clock, log, systick};
  Nvic nvic{clock, log};
  Bus bus;

  Chip() {
    bus.map(0x40021000, 0x400, rcc);
    bus.map(0x40007000, 0x400, pwr);
    bus.map(0x40022000, 0x400, flash);
    bus.map(0x50000000, 0x400, gpio_a);
    bus.map(0x50000400, 0x400, gpio_b);
    bus.map(0x50000800, 0x400, gpio_c);
    bus.map(0x50001C00, 0x400, gpio_h);
    bus.map(0x40010000, 0x400, syscfg);
    bus.map(0x40010400, 0x400, exti);
    bus.map(0x40013800, 0x400, usart1);
    bus.map(0x40004400, 0x400, usart2);
    bus.map(0x40013000, 0x400, spi1);
    bus.map(0xE000E010, 0x10, systick);
    bus.map(0xE000ED00, 0x40, scb);
    bus.map(0xE000E100, 0x320, nvic);
  }
  Chip(const Chip&) = delete;

  std::function<bool()> gate(Rcc::Gate g) {
    return [this, g] { return rcc.clock_enabled(g); };
  }
  uint32_t rd(uint32_t addr) { return bus.read(addr, 4); }
  void wr(uint32_t addr, uint32_t v) { bus.write(addr, v, 4); }
  void set(uint32_t addr, uint32_t mask) { wr(addr, rd(addr) | mask); }
  void clear(uint32_t addr, uint32_t mask) { wr(addr, rd(addr) & ~mask); }

  // HSI16 on, SYSCLK switched to it: the 16 MHz clock tree the firmware sets up.
  void run_on_hsi16() {
    set(0x40021000, 1u << 0);
    clock.advance_to(clock.now() + microseconds(10));
    set(0x4002100C, 1u << 0);
    clock.advance_to(clock.now() + microseconds(10));
  }
  bool log_mentions(const std::string& text) const { return log.text().find(text) != std::string::npos; }
};

using LineRecorder = test::SerialRecorder;  // the far end of a serial line

struct SpiRecorder : SpiSink {
  struct Frame {
    Duration t;
    uint16_t value;
    unsigned bits;
    unsigned mode;
  };
  explicit SpiRecorder(Clock& c) : clock(c) {}
  void spi_frame(uint16_t value, unsigned bits, unsigned mode) override {
    frames.push_back({clock.now(), value, bits, mode});
  }
  Clock& clock;
  std::vector<Frame> frames;
};

inline Duration us(double x) { return Duration(static_cast<uint64_t>(x * 1e6)); }

}  // namespace sim::test

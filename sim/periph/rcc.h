// RCC model: oscillators (MSI, HSI16), system clock switch, bus prescalers, clock gates, USART kernel clocks.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/core/regs.h"
#include "sim/core/timer.h"

namespace sim {

class Rcc : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x40021000;
  static constexpr uint32_t kSize = 0x400;  // bytes the board maps
  static constexpr uint32_t kHsi16Hz = 16'000'000;
  // Time from HSI16ON to HSI16RDYF (the data sheet gives a few microseconds).
  static constexpr Duration kHsiStartup = std::chrono::duration_cast<Duration>(microseconds(4));

  enum class Gate { kGpioA, kGpioB, kGpioC, kGpioH, kSyscfg, kPwr, kUsart1, kUsart2, kSpi1 };

  Rcc(Clock& clock, GuestLog& log);

  uint32_t sysclk_hz() const;
  uint32_t hclk_hz() const;
  uint32_t pclk1_hz() const;
  uint32_t pclk2_hz() const;
  uint32_t msi_hz() const;
  // 16 MHz, 4 MHz with the divider in effect, 0 while HSI16 is not ready.
  uint32_t hsi16_hz() const;
  // The kernel clock CCIPR selects for each USART; 0 when that source is not running (LSE never is).
  uint32_t usart1_kernel_hz() const { return usart_kernel_hz(0); }
  uint32_t usart2_kernel_hz() const { return usart_kernel_hz(2); }
  bool clock_enabled(Gate g) const;

  // Fault injection. fail_hsi(true): HSI16RDYF never sets after HSI16ON (an already running HSI16
  // keeps running). fail_clock_switch(true): SWS never follows SW.
  void fail_hsi(bool never_ready);
  void fail_clock_switch(bool sws_never_follows);

  // Back to MSI at its reset range, every gate off; a start or switch in progress is dropped. The
  // injected faults stay (they stand for the chip, not its state).
  void reset() override;

 protected:
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  uint32_t usart_kernel_hz(unsigned sel_shift) const;
  unsigned sws() const;
  void write_cr(uint32_t old);
  void write_icscr(uint32_t old);
  void write_cfgr(uint32_t old);
  void write_ccipr();
  void write_csr(uint32_t old);
  void start_hsi();
  void hsi_ready();
  void request_switch(Duration from);
  void complete_switch();
  void update_core_hz();

  Clock& clock_;
  Timer hsi_timer_{clock_};
  Duration hsi_ready_at_{0};
  Timer switch_timer_{clock_};
  bool fail_hsi_ = false;
  bool fail_switch_ = false;
};

}  // namespace sim

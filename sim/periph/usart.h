// USART model (8N1, 16x oversampling): TDR and one transmit shift register, the one-character RDR, overrun.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/core/clock.h"
#include "sim/core/regs.h"
#include "sim/core/timer.h"
#include "sim/core/serial.h"

namespace sim {

class Usart : public RegisterBlock, public SerialSink {
 public:
  static constexpr uint32_t kBaseUsart1 = 0x40013800;
  static constexpr uint32_t kBaseUsart2 = 0x40004400;
  static constexpr uint32_t kSize = 0x400;  // bytes the board maps
  // Relative bit-rate difference beyond which a received character is garbled.
  static constexpr double kRateTolerance = kSerialRateTolerance;

  // name "USART1"/"USART2"; kernel_hz returns the kernel clock CCIPR selects (0 when it is off).
  Usart(const char* name, Clock& clock, GuestLog& log, std::function<uint32_t()> kernel_hz,
        std::function<bool()> clock_on = {});

  // Where the TX line goes; each character arrives at the end of its stop bit.
  void connect_tx(SerialSink* sink) { tx_sink_ = sink; }
  // The interrupt request line (to the NVIC): called with its new level whenever it changes.
  void connect_irq(std::function<void(bool)> line) { irq_line_ = std::move(line); }
  bool irq() const { return irq_; }
  // A probe on the TX line: each character as its start bit begins, at the programmed rate.
  void tap_tx(SerialTap* tap) { tx_tap_ = tap; }
  // The RX line: a character whose stop bit has just ended, sent at bit_rate.
  void receive_char(uint16_t data, double bit_rate) override;

  // kernel clock / BRR; 0 while the divisor or the kernel clock is 0.
  double bit_rate() const;
  // Ten bit times (start, 8 data, stop) at the programmed rate.
  Duration char_time() const;

  // Characters the receiver never stored: receiver or USART off, or RDR still full (overrun).
  uint64_t lost_chars() const { return lost_chars_; }
  // Times ORE was raised (a character arrived while RXNE was set and ORE was clear).
  uint64_t overruns() const { return overruns_; }
  uint64_t chars_sent() const { return chars_sent_; }

  // As UE = 0 does: a character on the wire is cut and the interrupt line drops. The counters of
  // characters sent and lost go on counting.
  void reset() override;

 protected:
  void on_read(uint32_t offset) override;
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  void write_cr1(uint32_t old);
  void write_cr2(uint32_t old);
  void write_cr3(uint32_t old);
  void write_brr(uint32_t old);
  void write_rqr(uint32_t written);
  void write_icr(uint32_t written);
  void write_tdr(uint32_t value);
  void start_shift(uint16_t data, Duration start);
  void shift_done();
  void update_acks();
  void acks_done();
  void disable();
  void set_isr(uint32_t mask, bool on);
  void update_irq();
  uint16_t sample_at_own_rate(uint16_t data, double sender_rate) const;

  Clock& clock_;
  std::function<uint32_t()> kernel_hz_;
  SerialSink* tx_sink_ = nullptr;
  std::function<void(bool)> irq_line_;
  bool irq_ = false;
  SerialTap* tx_tap_ = nullptr;
  bool shifting_ = false;
  uint16_t shift_data_ = 0;
  double shift_rate_ = 0;
  Duration shift_end_{0};
  Timer shift_timer_{clock_};
  Timer ack_timer_{clock_};
  uint64_t lost_chars_ = 0;
  uint64_t overruns_ = 0;
  uint64_t chars_sent_ = 0;
};

}  // namespace sim

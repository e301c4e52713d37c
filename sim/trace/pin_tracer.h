// A logic analyser on the board's pins: the line levels the models produce, recorded as a VCD.
//
// The levels are rebuilt from what the models report at their taps: each UART character as
// start bit, 8 data bits LSB first and stop bit at the sender's bit rate (the USART's from BRR
// and its kernel clock, the WiFi module's own); each SPI frame as its clock and MOSI edges with
// the SPI model's frame timing; the pads of GPIO pins as the GPIO model drives or reads them.
// A model reports a character or frame when its first bit begins, so its later edges lie in the
// future; an event may also run a little after its time. The edges therefore wait in a reorder
// window of kWindow behind the clock and leave in time order; the window holds at most the
// edges of that much line time plus one frame per line, however long the run.
//
// Shortcuts: the UART and SPI lines take their levels from the peripherals, not from the pins'
// GPIO modes, and idle at the level of this board's set-up (UART lines high, SCK high as SPI
// mode 2 idles, MOSI low) from power-up, where the real pins float until the firmware hands them
// to their peripheral (UNVERIFIED what a probe shows then). A character or frame that the
// firmware cuts short by disabling its peripheral is recorded whole. The module's boot log,
// sent at 74880 baud on a real module, appears as the model sends it: the characters a 9600
// receiver makes of it, at 9600.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>

#include "sim/board/board.h"
#include "sim/core/serial.h"
#include "sim/trace/pins.h"
#include "sim/trace/vcd_writer.h"

namespace sim::trace {

class PinTracer {
 public:
  // Edges leave the window once the clock is this far past them.
  static constexpr Duration kWindow = milliseconds(1);

  // Records `pins` to `out` from the clock's time on; nothing is tapped until attach().
  PinTracer(Clock& clock, VcdWriter::Sink out, PinSet pins = all_pins());
  // To a stream, which must outlive the tracer.
  PinTracer(Clock& clock, std::ostream& out,
            PinSet pins = all_pins())  // cppcheck-suppress passedByValue ; 11 bits, one word
      : PinTracer(clock, VcdWriter::to_stream(out), pins) {}
  ~PinTracer();  // removes its taps
  PinTracer(const PinTracer&) = delete;
  PinTracer& operator=(const PinTracer&) = delete;

  // Taps the board's GPIO pads, USART TX lines and SPI1, as far as the recorded pins need them.
  // The board and the module must outlive the tracer, or see finish() first.
  void attach(Board& board);
  // Taps the sending side of the device on USART1 (the WiFi module), which is PA10 (USART1 RX).
  void attach(SerialDevice& module);

  // Writes every edge up to the clock's time, drops later ones, ends the file with that time
  // and removes the taps. Later reports are ignored.
  void finish();
  // Hands what is buffered to the sink (the writer also does so every 64 KB).
  void flush() { writer_.flush(); }

  bool ok() const { return writer_.ok(); }
  uint64_t bytes_written() const { return writer_.bytes_written(); }
  // Edges that came too late for the window and were written at the last written time.
  uint64_t late_edges() const { return late_edges_; }
  // Edges waiting in the window.
  size_t pending_edges() const;

  // What the taps call (public for tests that report without models).
  void uart_char(Pin line, Duration start, uint16_t data, double bit_rate);
  void spi_frame(Duration start, uint16_t value, unsigned bits, Duration bit_period, unsigned spi_mode);
  void pad_changed(char port, int pin, bool level);

 private:
  struct Edge {
    uint64_t ps;
    bool level;
  };
  struct Line {
    int wire = -1;       // -1: not recorded
    bool level = false;  // after the last queued edge
    std::deque<Edge> edges;
  };
  class Probes;

  void push(Pin pin, Duration at, bool level);
  void advance(Duration horizon);
  void write_until(uint64_t ps);

  Clock& clock_;
  std::array<Line, kPinCount> lines_;
  VcdWriter writer_;
  std::unique_ptr<Probes> probes_;
  Board* board_ = nullptr;
  SerialDevice* module_ = nullptr;
  uint64_t written_ps_ = 0;
  uint64_t late_edges_ = 0;
  bool finished_ = false;
};

}  // namespace sim::trace

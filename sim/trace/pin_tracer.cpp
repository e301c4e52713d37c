// The pin tracer: taps, the line levels of characters and frames, the reorder window.
#include "sim/trace/pin_tracer.h"

#include <cmath>
#include <vector>

namespace sim::trace {

namespace {

// Each line's level at power-up, in the order of Pin: UART lines idle high, SCK at SPI mode 2's
// idle level, MOSI and the GPIO pins low until their first report.
constexpr std::array<bool, kPinCount> kIdle = {true, true, true, true, true, false, false, false, false, false, false};

// The pins whose level is a GPIO pad's.
struct PadPin {
  Pin pin;
  char port;
  int number;
};
constexpr PadPin kPadPins[] = {
    {Pin::kPB6, 'B', Board::kDisplayCsPin},    {Pin::kPA8, 'A', Board::kDisplayDcPin},
    {Pin::kPC7, 'C', Board::kDisplayResetPin}, {Pin::kPA5, 'A', Board::kLedPin},
    {Pin::kPC13, 'C', Board::kButtonPin},
};

size_t index_of(Pin pin) { return static_cast<size_t>(pin); }
uint64_t to_ns(uint64_t ps) { return (ps + 500) / 1000; }

std::vector<VcdWriter::Wire> wires_for(PinSet pins) {
  std::vector<VcdWriter::Wire> wires;
  for (size_t i = 0; i < kPinCount; ++i)
    if (pins[i]) wires.push_back({name_of(static_cast<Pin>(i)), kIdle[i]});
  return wires;
}

}  // namespace

// The tap objects: one per tapped line, each knowing which pins it feeds.
class PinTracer::Probes {
 public:
  class Uart : public SerialTap {
   public:
    Uart(PinTracer& t, Pin pin) : t_(t), pin_(pin) {}
    void serial_char(Duration start, uint16_t data, double bit_rate) override {
      t_.uart_char(pin_, start, data, bit_rate);
    }

   private:
    PinTracer& t_;
    Pin pin_;
  };
  class Spi : public SpiTap {
   public:
    explicit Spi(PinTracer& t) : t_(t) {}
    void spi_frame(Duration start, uint16_t value, unsigned bits, Duration bit_period, unsigned mode) override {
      t_.spi_frame(start, value, bits, bit_period, mode);
    }

   private:
    PinTracer& t_;
  };
  class Pads : public PinTap {
   public:
    explicit Pads(PinTracer& t) : t_(t) {}
    void pin_changed(char port, int pin, bool level) override { t_.pad_changed(port, pin, level); }

   private:
    PinTracer& t_;
  };

  explicit Probes(PinTracer& t)
      : usart1_tx(t, Pin::kPA9), module_tx(t, Pin::kPA10), usart2_tx(t, Pin::kPA2), spi(t), pads(t) {}
  Uart usart1_tx, module_tx, usart2_tx;
  Spi spi;
  Pads pads;
};

PinTracer::PinTracer(Clock& clock, VcdWriter::Sink out, PinSet pins)
    : clock_(clock), writer_(std::move(out), wires_for(pins)), probes_(std::make_unique<Probes>(*this)) {
  int wire = 0;
  for (size_t i = 0; i < kPinCount; ++i) {
    lines_[i].level = kIdle[i];
    if (pins[i]) lines_[i].wire = wire++;
  }
}

PinTracer::~PinTracer() { finish(); }

void PinTracer::attach(Board& board) {
  const auto recorded = [this](Pin p) { return lines_[index_of(p)].wire >= 0; };
  Board::Taps taps;
  for (const PadPin& p : kPadPins) {
    if (!recorded(p.pin)) continue;
    taps.pads = &probes_->pads;
    push(p.pin, clock_.now(), board.gpio(p.port).pad_level(p.number));
  }
  if (recorded(Pin::kPA9)) taps.usart1_tx = &probes_->usart1_tx;
  if (recorded(Pin::kPA2)) taps.usart2_tx = &probes_->usart2_tx;
  if (recorded(Pin::kPB3) || recorded(Pin::kPA7)) taps.spi1 = &probes_->spi;
  board.attach_taps(taps);
  board_ = &board;
}

void PinTracer::attach(SerialDevice& module) {
  if (lines_[index_of(Pin::kPA10)].wire < 0) return;
  module.tap_tx(&probes_->module_tx);
  module_ = &module;
}

void PinTracer::finish() {
  if (finished_) return;
  finished_ = true;
  if (board_ != nullptr) board_->attach_taps({});
  if (module_ != nullptr) module_->tap_tx(nullptr);
  const uint64_t end = clock_.now().count();
  write_until(end);
  for (Line& l : lines_) l.edges.clear();
  writer_.finish(to_ns(end));
}

size_t PinTracer::pending_edges() const {
  size_t n = 0;
  for (const Line& l : lines_) n += l.edges.size();
  return n;
}

// 8N1: the start bit, the data bits from the least significant, the stop bit, each 1/bit_rate.
void PinTracer::uart_char(Pin line, Duration start, uint16_t data, double bit_rate) {
  if (finished_ || bit_rate <= 0) return;
  const double bit_ps = 1e12 / bit_rate;
  const auto at = [&](int k) { return start + Duration(static_cast<uint64_t>(std::llround(k * bit_ps))); };
  push(line, start, false);
  for (int k = 0; k < 8; ++k) push(line, at(k + 1), ((data >> k) & 1) != 0);
  push(line, at(9), true);
  advance(clock_.now());
}

// MSB first. CPHA 0: the data bit is set at the start of its period and sampled on the clock's
// first edge half a period later; CPHA 1: set on the first edge, sampled on the second. The
// clock returns to its idle level (CPOL) at the end of every bit.
void PinTracer::spi_frame(Duration start, uint16_t value, unsigned bits, Duration bit_period, unsigned spi_mode) {
  if (finished_ || bits == 0) return;
  const bool idle = (spi_mode & 2) != 0, cpha = (spi_mode & 1) != 0;
  const Duration half = bit_period / 2;
  push(Pin::kPB3, start, idle);
  for (unsigned i = 0; i < bits; ++i) {
    const Duration bit_start = start + bit_period * i;
    push(Pin::kPA7, bit_start, ((value >> (bits - 1 - i)) & 1) != 0);
    push(Pin::kPB3, cpha ? bit_start : bit_start + half, !idle);
    push(Pin::kPB3, cpha ? bit_start + half : bit_start + bit_period, idle);
  }
  advance(clock_.now());
}

void PinTracer::pad_changed(char port, int pin, bool level) {
  if (finished_) return;
  for (const PadPin& p : kPadPins) {
    if (p.port == port && p.number == pin) {
      push(p.pin, clock_.now(), level);
      advance(clock_.now());
      return;
    }
  }
}

// Queues a level change on the pin's line. Each line's reports come in time order; one that
// does not, or that falls behind what has been written, is moved up and counted.
void PinTracer::push(Pin pin, Duration at, bool level) {
  Line& l = lines_[index_of(pin)];
  if (l.wire < 0 || level == l.level) return;
  uint64_t ps = at.count();
  const uint64_t floor = l.edges.empty() ? written_ps_ : std::max(written_ps_, l.edges.back().ps);
  if (ps < floor) {
    ps = floor;
    ++late_edges_;
  }
  l.edges.push_back({ps, level});
  l.level = level;
}

void PinTracer::advance(Duration now) {
  if (now > kWindow) write_until((now - kWindow).count());
}

// Merges the lines' queues in time order up to `ps`.
void PinTracer::write_until(uint64_t ps) {
  for (;;) {
    Line* first = nullptr;
    for (Line& l : lines_)
      if (!l.edges.empty() && l.edges.front().ps <= ps &&
          (first == nullptr || l.edges.front().ps < first->edges.front().ps))
        first = &l;
    if (first == nullptr) return;
    const Edge e = first->edges.front();
    first->edges.pop_front();
    writer_.change(to_ns(e.ps), static_cast<size_t>(first->wire), e.level);
    written_ps_ = e.ps;
  }
}

}  // namespace sim::trace

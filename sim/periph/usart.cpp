// USART model.
//
// Modelled: 8N1 frames at kernel clock / BRR with 16x oversampling; TDR plus one transmit shift
// register (TXE, TC); the one-character RDR with RXNE, ORE and the characters lost behind it;
// UE/TE/RE gating and the TEACK/REACK acknowledgements; FE for a character sent at a rate the
// receiver cannot follow; the interrupt request line, high while an enabled flag is set (RXNEIE
// with RXNE or ORE, EIE with ORE, FE or NF, TXEIE with TXE, TCIE with TC). Everything else
// (parity, 7/9-bit words, OVER8, the other interrupt sources, DMA, LIN, smart card, IrDA, flow
// control, auto baud, wake-up, the idle preamble after TE, the IDLE and BUSY flags) is not
// modelled, and switching it on is reported.
#include "sim/periph/usart.h"

#include <cmath>
#include <span>

namespace sim {

namespace {

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kCr3 = 0x08, kBrr = 0x0C, kGtpr = 0x10, kRtor = 0x14, kRqr = 0x18,
                   kIsr = 0x1C, kIcr = 0x20, kRdr = 0x24, kTdr = 0x28;

// CR1
constexpr uint32_t kUe = 1u << 0, kRe = 1u << 2, kTe = 1u << 3, kRxneie = 1u << 5, kTcie = 1u << 6, kTxeie = 1u << 7;
constexpr uint32_t kCr1NeedsDisable = 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12 | 1u << 15 | 0x3FFu << 16 | 1u << 28;
// ISR
constexpr uint32_t kFe = 1u << 1, kNf = 1u << 2, kOre = 1u << 3, kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7,
                   kTeack = 1u << 21, kReack = 1u << 22;
constexpr uint32_t kIsrReset = kTc | kTxe;
// CR3
constexpr uint32_t kEie = 1u << 0;
// RQR
constexpr uint32_t kRxfrq = 1u << 3;

// clang-format off
constexpr RegDef kTable[] = {
    {kCr1, "CR1", 0, 0x1FFFFFFF, Access::kReadWrite},
    {kCr2, "CR2", 0, 0xFFFFFF70, Access::kReadWrite},
    {kCr3, "CR3", 0, 0x007EFFFF, Access::kReadWrite},
    {kBrr, "BRR", 0, 0xFFFF, Access::kReadWrite},
    {kGtpr, "GTPR", 0, 0xFFFF, Access::kReadWrite},
    {kRtor, "RTOR", 0, 0xFFFFFFFF, Access::kReadWrite},
    {kRqr, "RQR", 0, 0x1F, Access::kWriteOnly},
    {kIsr, "ISR", kIsrReset, 0, Access::kReadOnly},
    {kIcr, "ICR", 0, 0x00121B5F, Access::kWriteOnly},
    {kRdr, "RDR", 0, 0, Access::kReadOnly},
    {kTdr, "TDR", 0, 0x1FF, Access::kReadWrite},
};

constexpr UnmodelledBit kCr1Features[] = {
    {1u << 1, "UESM (wake-up from stop)"}, {1u << 4, "IDLEIE (interrupt)"}, {1u << 8, "PEIE (interrupt)"},
    {1u << 10, "PCE (parity)"},            {1u << 12, "M0 (9-bit words)"},  {1u << 13, "MME (mute mode)"},
    {1u << 14, "CMIE (interrupt)"},        {1u << 15, "OVER8 (8x oversampling)"},
    {1u << 26, "RTOIE (interrupt)"},       {1u << 27, "EOBIE (interrupt)"}, {1u << 28, "M1 (7-bit words)"},
};
constexpr UnmodelledBit kCr2Features[] = {
    {1u << 6, "LBDIE (interrupt)"}, {1u << 11, "CLKEN (synchronous clock)"}, {3u << 12, "STOP (not 1 stop bit)"},
    {1u << 14, "LINEN (LIN)"},      {1u << 15, "SWAP"},                      {1u << 16, "RXINV"},
    {1u << 17, "TXINV"},            {1u << 18, "DATAINV"},                   {1u << 19, "MSBFIRST"},
    {1u << 20, "ABREN (auto baud)"}, {1u << 23, "RTOEN (receiver time-out)"},
};
// ONEBIT (bit 11) only changes how noise is sampled, which the model does not see.
constexpr UnmodelledBit kCr3Features[] = {
    {1u << 1, "IREN (IrDA)"},        {1u << 2, "IRLP (IrDA)"},          {1u << 3, "HDSEL (half duplex)"},
    {1u << 4, "NACK (smart card)"},  {1u << 5, "SCEN (smart card)"},
    {1u << 6, "DMAR (DMA)"},         {1u << 7, "DMAT (DMA)"},           {1u << 8, "RTSE (flow control)"},
    {1u << 9, "CTSE (flow control)"}, {1u << 10, "CTSIE (interrupt)"},  {1u << 12, "OVRDIS (overrun disable)"},
    {1u << 13, "DDRE"},              {1u << 14, "DEM (driver enable)"}, {1u << 15, "DEP"},
    {7u << 17, "SCARCNT (smart card)"}, {3u << 20, "WUS (wake-up)"},    {1u << 22, "WUFIE (interrupt)"},
};
constexpr UnmodelledBit kRqrFeatures[] = {
    {1u << 0, "ABRRQ (auto baud)"}, {1u << 1, "SBKRQ (send break)"}, {1u << 2, "MMRQ (mute mode)"},
    {1u << 4, "TXFRQ (smart card)"},
};
// clang-format on

}  // namespace

Usart::Usart(const char* name, Clock& clock, GuestLog& log, std::function<uint32_t()> kernel_hz,
             std::function<bool()> clock_on)
    : RegisterBlock(name, log, kTable, std::move(clock_on)), clock_(clock), kernel_hz_(std::move(kernel_hz)) {}

double Usart::bit_rate() const {
  const uint32_t brr = reg(kBrr), hz = kernel_hz_ ? kernel_hz_() : 0;
  return brr == 0 || hz == 0 ? 0.0 : static_cast<double>(hz) / brr;
}

Duration Usart::char_time() const {
  const uint32_t brr = reg(kBrr), hz = kernel_hz_ ? kernel_hz_() : 0;
  return brr == 0 || hz == 0 ? Duration(0) : cycles_at(10ull * brr, hz);
}

void Usart::set_isr(uint32_t mask, bool on) {
  set_bits(kIsr, mask, on);
  update_irq();
}

// The one place the interrupt request is worked out, after every change of a flag or an enable.
void Usart::update_irq() {
  const uint32_t isr = reg(kIsr), cr1 = reg(kCr1), cr3 = reg(kCr3);
  const bool request = ((cr1 & kRxneie) && (isr & (kRxne | kOre))) || ((cr3 & kEie) && (isr & (kOre | kFe | kNf))) ||
                       ((cr1 & kTxeie) && (isr & kTxe)) || ((cr1 & kTcie) && (isr & kTc));
  if (request == irq_) return;
  irq_ = request;
  if (irq_line_) irq_line_(irq_);
}

void Usart::on_read(uint32_t offset) {
  if (offset == kRdr) set_isr(kRxne, false);
}

void Usart::on_write(uint32_t offset, uint32_t old, uint32_t written) {
  // clang-format off
  switch (offset) {
    case kCr1: write_cr1(old); report_unmodelled_bits("CR1", kCr1Features, reg(kCr1) & ~old); break;
    case kCr2: write_cr2(old); report_unmodelled_bits("CR2", kCr2Features, reg(kCr2) & ~old); break;
    case kCr3: write_cr3(old); report_unmodelled_bits("CR3", kCr3Features, reg(kCr3) & ~old); break;
    case kBrr: write_brr(old); break;
    case kRqr: write_rqr(written); report_unmodelled_bits("RQR", kRqrFeatures, written); break;
    case kIcr: write_icr(written); break;
    case kTdr: write_tdr(reg(kTdr)); break;
    default: break;
  }
  // clang-format on
}

void Usart::write_cr1(uint32_t old) {
  const uint32_t cr1 = reg(kCr1);
  if ((old & kUe) && (cr1 & kUe) && ((cr1 ^ old) & kCr1NeedsDisable))
    report("CR1: frame format bits changed while UE=1; the hardware takes them only with the USART disabled");
  if ((old & kUe) && !(cr1 & kUe)) disable();
  update_acks();
  update_irq();
}

void Usart::write_cr2(uint32_t old) {
  if ((reg(kCr1) & kUe) && reg(kCr2) != old)
    report("CR2 written while UE=1; the hardware takes it only with the USART disabled");
}

// EIE, an interrupt enable, may change while UE=1 like those of CR1 (UNVERIFIED for this part).
void Usart::write_cr3(uint32_t old) {
  if ((reg(kCr1) & kUe) && ((reg(kCr3) ^ old) & ~kEie) != 0)
    report("CR3 written while UE=1; the hardware takes most of it only with the USART disabled");
  update_irq();
}

void Usart::write_brr(uint32_t old) {
  const uint32_t brr = reg(kBrr);
  if ((reg(kCr1) & kUe) && brr != old)
    report("BRR written while UE=1; the hardware takes it only with the USART disabled");
  if (brr < 16) report("BRR = %u: with 16x oversampling the divisor must be at least 16", brr);
}

void Usart::write_rqr(uint32_t written) {
  if (written & kRxfrq) set_isr(kRxne, false);  // the waiting character is discarded
}

// ICR bits sit at the positions of the ISR flags they clear.
void Usart::write_icr(uint32_t written) { set_isr(written, false); }

// UE = 0 stops the USART at once: a character on the wire is cut, TDR is discarded and every ISR
// flag returns to its reset value.
void Usart::disable() {
  shift_timer_.cancel();
  ack_timer_.cancel();
  shifting_ = false;
  reg(kIsr) = kIsrReset;
  update_irq();
}

void Usart::reset() {
  RegisterBlock::reset();
  disable();
}

void Usart::update_acks() {
  const uint32_t cr1 = reg(kCr1);
  const bool te = (cr1 & kUe) && (cr1 & kTe), re = (cr1 & kUe) && (cr1 & kRe);
  if (!te) set_isr(kTeack, false);
  if (!re) set_isr(kReack, false);
  const bool waiting = (te && !bit(kIsr, kTeack)) || (re && !bit(kIsr, kReack));
  if (!waiting || ack_timer_.armed()) return;
  const uint32_t hz = kernel_hz_ ? kernel_hz_() : 0;
  if (hz == 0) {
    report("CR1: enabled with its kernel clock off; TEACK/REACK will not set (select a running clock in RCC CCIPR)");
    return;
  }
  // The enable crosses into the kernel clock domain; the model takes one bit time for it.
  const uint32_t brr = reg(kBrr);
  ack_timer_.arm_in(cycles_at(brr >= 16 ? brr : 16, hz), [this] { acks_done(); });
}

void Usart::acks_done() {
  const uint32_t cr1 = reg(kCr1);
  if ((cr1 & kUe) && (cr1 & kTe)) set_isr(kTeack, true);
  if ((cr1 & kUe) && (cr1 & kRe)) set_isr(kReack, true);
}

void Usart::write_tdr(uint32_t value) {
  const uint32_t cr1 = reg(kCr1);
  if (!(cr1 & kUe) || !(cr1 & kTe)) {
    report("TDR written while the transmitter is off (UE or TE clear): the character is not sent");
    return;
  }
  set_isr(kTc, false);
  if (!bit(kIsr, kTxe)) {
    report("TDR written while TXE=0: the character waiting in TDR is overwritten (wait for TXE first)");
  } else if (!shifting_) {
    start_shift(static_cast<uint16_t>(value), clock_.now());
  } else {
    set_isr(kTxe, false);
  }
}

void Usart::start_shift(uint16_t data, Duration start) {
  const Duration t = char_time();
  if (t == Duration(0)) {
    report("TDR written with BRR = 0 or the kernel clock off: nothing is sent");
    return;
  }
  shifting_ = true;
  shift_data_ = data;
  shift_rate_ = bit_rate();
  shift_end_ = start + t;
  shift_timer_.arm_at(shift_end_, [this] { shift_done(); });
  if (tx_tap_ != nullptr) tx_tap_->serial_char(start, data & 0xFF, shift_rate_);
}

// The stop bit has left the line. The next character follows back to back from the scheduled end,
// so the line keeps its exact pace however late the clock runs the event.
void Usart::shift_done() {
  shifting_ = false;
  ++chars_sent_;
  const uint16_t data = shift_data_ & 0xFF;
  if (!bit(kIsr, kTxe)) {
    set_isr(kTxe, true);
    start_shift(static_cast<uint16_t>(reg(kTdr) & 0x1FF), shift_end_);
  }
  if (!shifting_) set_isr(kTc, true);
  if (tx_sink_ != nullptr) tx_sink_->receive_char(data, shift_rate_);
}

void Usart::receive_char(uint16_t data, double sender_rate) {
  const uint32_t cr1 = reg(kCr1);
  const double own_rate = bit_rate();
  if (!clock_running() || !(cr1 & kUe) || !(cr1 & kRe) || own_rate == 0.0) {
    ++lost_chars_;
    return;
  }
  if (bit(kIsr, kRxne)) {
    // RDR keeps the older character; this one is lost. (OVRDIS would change that: reported.)
    ++lost_chars_;
    if (!bit(kIsr, kOre)) ++overruns_;
    set_isr(kOre, true);
    return;
  }
  const bool garbled = !serial_rate_matches(sender_rate, own_rate);
  reg(kRdr) = garbled ? sample_at_own_rate(data, sender_rate) : (data & 0xFF);
  set_isr(kRxne, true);
  if (garbled) {
    set_isr(kFe, true);
    report("character received at %.0f baud while BRR sets %.0f baud: garbled (FE); the line's two ends disagree",
           sender_rate, own_rate);
  }
}

// What a receiver running at its own rate reads from a character sent at another: it starts at
// the falling edge of the start bit and samples each data bit in its middle by its own clock.
// Between 3 % and about 5 % a real receiver's last samples sit so close to the bit edges that it
// may or may not read the right bits; the model always takes the last one on the wrong side, so a
// wrong divisor never goes unnoticed. A much faster sender's following characters would also merge
// into one; the model keeps one character per character sent.
uint16_t Usart::sample_at_own_rate(uint16_t data, double sender_rate) const {
  const double ratio = sender_rate / bit_rate();
  uint16_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const auto k = static_cast<long>(std::floor((1.5 + i) * ratio));  // sender bit under the sample
    const bool level = k == 0 ? false : (k <= 8 ? ((data >> (k - 1)) & 1) != 0 : true);
    if (level) value |= static_cast<uint16_t>(1u << i);
  }
  return value == (data & 0xFF) ? static_cast<uint16_t>(value ^ 0x80) : value;
}

}  // namespace sim

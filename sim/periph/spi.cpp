// SPI model.
//
// Modelled: master full duplex with software slave select, 8/16-bit frames MSB first, the frame
// time from BR and PCLK, one transmit buffer behind the shift register (TXE, BSY), the receive side
// of every frame (RXNE, OVR with its DR-then-SR clearing), MODF for a master whose internal slave
// select is low. MISO is not wired on this board, so every frame receives zeros. Slave mode,
// LSB first, receive-only, bidirectional mode, CRC, TI mode, DMA and interrupts are not modelled
// and switching them on is reported.
#include "sim/periph/spi.h"

#include <span>

namespace sim {

namespace {

constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSr = 0x08, kDr = 0x0C, kCrcpr = 0x10, kRxcrcr = 0x14, kTxcrcr = 0x18;

// CR1
constexpr uint32_t kCpha = 1u << 0, kCpol = 1u << 1, kMstr = 1u << 2, kBr = 7u << 3, kSpe = 1u << 6,
                   kLsbFirst = 1u << 7, kSsi = 1u << 8, kSsm = 1u << 9, kDff = 1u << 11;
// CR2
constexpr uint32_t kSsoe = 1u << 2;
// SR
constexpr uint32_t kRxne = 1u << 0, kTxe = 1u << 1, kCrcErr = 1u << 4, kModf = 1u << 5, kOvr = 1u << 6, kBsy = 1u << 7;

constexpr RegDef kTable[] = {
    {kCr1, "CR1", 0, 0xFFFF, Access::kReadWrite},
    {kCr2, "CR2", 0, 0xF7, Access::kReadWrite},
    {kSr, "SR", kTxe, kCrcErr, Access::kCustom},  // CRCERR is cleared by writing 0; the rest is read-only
    {kDr, "DR", 0, 0xFFFF, Access::kCustom},      // reads the receive buffer, writes the transmit buffer
    {kCrcpr, "CRCPR", 0x0007, 0xFFFF, Access::kReadWrite},
    {kRxcrcr, "RXCRCR", 0, 0, Access::kReadOnly},
    {kTxcrcr, "TXCRCR", 0, 0, Access::kReadOnly},
};
// clang-format off

constexpr UnmodelledBit kCr1Features[] = {
    {1u << 7, "LSBFIRST"},        {1u << 10, "RXONLY (receive only)"}, {1u << 12, "CRCNEXT (CRC)"},
    {1u << 13, "CRCEN (CRC)"},    {1u << 14, "BIDIOE (bidirectional)"}, {1u << 15, "BIDIMODE (bidirectional)"},
};
constexpr UnmodelledBit kCr2Features[] = {
    {1u << 0, "RXDMAEN (DMA)"}, {1u << 1, "TXDMAEN (DMA)"},     {1u << 4, "FRF (TI frame format)"},
    {1u << 5, "ERRIE (interrupt)"}, {1u << 6, "RXNEIE (interrupt)"}, {1u << 7, "TXEIE (interrupt)"},
};
// clang-format on

}  // namespace

Spi::Spi(const char* name, Clock& clock, GuestLog& log, std::function<uint32_t()> pclk_hz,
         std::function<bool()> clock_on)
    : RegisterBlock(name, log, kTable, std::move(clock_on)), clock_(clock), pclk_hz_(std::move(pclk_hz)) {}

unsigned Spi::frame_bits() const { return (reg(kCr1) & kDff) != 0 ? 16 : 8; }
unsigned Spi::spi_mode() const { return reg(kCr1) & (kCpol | kCpha); }

Duration Spi::frame_time() const {
  const uint32_t hz = pclk_hz_ ? pclk_hz_() : 0;
  const unsigned br = (reg(kCr1) & kBr) >> 3;
  return hz == 0 ? Duration(0) : cycles_at(uint64_t{frame_bits()} << (br + 1), hz);
}

void Spi::reset() {
  RegisterBlock::reset();
  frame_timer_.cancel();
  shifting_ = false;
  ovr_dr_read_ = false;
  modf_sr_seen_ = false;
}

void Spi::set_sr(uint32_t mask, bool on) { set_bits(kSr, mask, on); }

void Spi::on_read(uint32_t offset) {
  if (offset == kDr) {
    set_sr(kRxne, false);
    ovr_dr_read_ = bit(kSr, kOvr);
  } else if (offset == kSr) {
    if (ovr_dr_read_) set_sr(kOvr, false);  // OVR clears by a DR read followed by an SR read
    ovr_dr_read_ = false;
    modf_sr_seen_ = bit(kSr, kModf);
  }
}

void Spi::on_write(uint32_t offset, uint32_t old, uint32_t written) {
  // clang-format off
  switch (offset) {
    case kCr1: write_cr1(old); report_unmodelled_bits("CR1", kCr1Features, reg(kCr1) & ~old); break;
    case kCr2: report_unmodelled_bits("CR2", kCr2Features, reg(kCr2) & ~old); break;
    case kSr:
      if (!(written & kCrcErr)) set_sr(kCrcErr, false);
      modf_sr_seen_ = bit(kSr, kModf);
      break;
    case kDr: write_dr(written); break;
    default: break;
  }
  // clang-format on
}

void Spi::write_cr1(uint32_t old) {
  uint32_t& cr1 = reg(kCr1);
  if (modf_sr_seen_ && bit(kSr, kModf)) set_sr(kModf, false);  // SR access then CR1 write clears MODF
  modf_sr_seen_ = false;
  const bool was_on = (old & kSpe) != 0, on = (cr1 & kSpe) != 0;
  if (was_on && on && ((cr1 ^ old) & kDff))
    report("CR1: DFF changed while SPE=1; the hardware wants the SPI disabled for a frame size change");
  if (was_on && on && ((cr1 ^ old) & (kBr | kCpol | kCpha | kMstr | kLsbFirst)))
    report("CR1: clock or frame settings changed while SPE=1; disable the SPI first");
  if (on && !was_on) enable();
  if (on && was_on && (cr1 & kMstr) && (cr1 & kSsm) && !(cr1 & kSsi)) enable();  // SSI dropped: mode fault
  if (was_on && !(cr1 & kSpe) && shifting_) {
    // The hardware cuts the frame on the wire; the model lets it finish but drops the one buffered.
    report("CR1: SPE cleared while BSY=1; wait for BSY=0 before disabling");
    set_sr(kTxe, true);
  }
}

// SPE rising, as a master: with software slave select, SSI low is a mode fault, which clears SPE
// and MSTR as on the chip.
void Spi::enable() {
  uint32_t& cr1 = reg(kCr1);
  if (!(cr1 & kMstr)) {
    report_unmodelled("CR1", "SPE with MSTR = 0 (slave mode: no frame will be clocked)");
    return;
  }
  if ((cr1 & kSsm) && !(cr1 & kSsi)) {
    report("CR1: master enabled with SSM=1 and SSI=0: mode fault (MODF), SPE and MSTR cleared; set SSI");
    set_sr(kModf, true);
    cr1 &= ~(kSpe | kMstr);
    return;
  }
  if (!(cr1 & kSsm) && !(reg(kCr2) & kSsoe))
    report_unmodelled("CR1", "SSM = 0 without SSOE (hardware NSS input; the model treats it as high)");
}

void Spi::write_dr(uint32_t value) {
  const uint32_t cr1 = reg(kCr1);
  if (!(cr1 & kSpe) || !(cr1 & kMstr)) {
    report("DR written while the SPI is not an enabled master (SPE=0 or MSTR=0): the frame is dropped");
    return;
  }
  const auto v = static_cast<uint16_t>(value);
  if (!bit(kSr, kTxe)) {
    report("DR written while TXE=0: the frame waiting in the transmit buffer is overwritten (wait for TXE)");
    tx_buffer_ = v;
  } else if (!shifting_) {
    start_frame(v, clock_.now());
  } else {
    tx_buffer_ = v;
    set_sr(kTxe, false);
  }
}

void Spi::start_frame(uint16_t value, Duration start) {
  const Duration t = frame_time();
  if (t == Duration(0)) {
    report("DR written with the SPI's bus clock off: nothing is sent");
    return;
  }
  shift_bits_ = frame_bits();
  shift_mode_ = spi_mode();
  shift_value_ = shift_bits_ == 8 ? (value & 0xFF) : value;
  shifting_ = true;
  set_sr(kBsy, true);
  shift_end_ = start + t;
  frame_timer_.arm_at(shift_end_, [this] { frame_done(); });
  if (tap_ != nullptr) tap_->spi_frame(start, shift_value_, shift_bits_, t / shift_bits_, shift_mode_);
}

// The frame's last bit is out: the frame received in exchange lands in DR (or is lost to OVR),
// and a buffered frame follows back to back from the scheduled end.
void Spi::frame_done() {
  shifting_ = false;
  ++frames_;
  const uint16_t value = shift_value_;
  const unsigned bits = shift_bits_, mode = shift_mode_;
  if (bit(kSr, kRxne)) {
    set_sr(kOvr, true);  // DR keeps the older frame
    ovr_dr_read_ = false;
  } else {
    reg(kDr) = 0;
    set_sr(kRxne, true);
  }
  if (!bit(kSr, kTxe)) {
    set_sr(kTxe, true);
    start_frame(tx_buffer_, shift_end_);
  }
  if (!shifting_) set_sr(kBsy, false);
  if (sink_ != nullptr) sink_->spi_frame(value, bits, mode);
}

}  // namespace sim

// ST7789V panel model: the serial command stream with D/C, CS and reset, frame memory and what a viewer sees.
#include "sim/devices/st7789.h"

#include <cstdarg>
#include <cstdio>

namespace sim {
namespace {

// ML and MH only change the refresh order, which a still image does not show.
constexpr uint8_t kMadctlMy = 0x80, kMadctlMx = 0x40, kMadctlMv = 0x20, kMadctlBgr = 0x08;

uint16_t swap_red_blue(uint16_t c) { return static_cast<uint16_t>(((c & 0x1F) << 11) | (c & 0x07E0) | (c >> 11)); }

// Idle mode shows 8 colours: only the top bit of each channel counts.
uint16_t eight_colours(uint16_t c) {
  return static_cast<uint16_t>(((c & 0x8000) ? 0xF800 : 0) | ((c & 0x0400) ? 0x07E0 : 0) | ((c & 0x0010) ? 0x001F : 0));
}

}  // namespace

St7789::St7789(const Clock& clock, GuestLog& log) : clock_(clock), log_(log), memory_(kPixelCount, 0) {
  // Power-up: held in reset by the low RST line since time 0.
  restore_defaults();
}

// ---- Lines -------------------------------------------------------------------------------------

void St7789::chip_select(bool high) {
  if (high == cs_high_) return;
  cs_high_ = high;
  // CS high resets the serial interface's bit counter. Frames arrive here whole, so nothing is
  // left half-shifted; a command's parameters or a memory write go on in the next period, as
  // the controller allows for a paused transfer.
  if (!high) {
    reported_unselected_ = false;
    begin_transaction();
  }
}

void St7789::reset_line(bool high) {
  if (high == in_reset_) reset_history_.push({clock_.now(), high});
  if (!high) {
    if (!in_reset_) {
      in_reset_ = true;
      reset_edge_seen_ = true;
      reset_low_since_ = clock_.now();
      restore_defaults();
    }
    return;
  }
  if (!in_reset_) return;
  in_reset_ = false;
  // Low since power-up is the power-on reset, not a pulse the MCU gave.
  const Duration pulse = clock_.now() - reset_low_since_;
  if (reset_edge_seen_ && pulse < kMinResetPulse) {
    violation("reset pulse of %.3f us; the controller needs at least 10 us low", to_ms(pulse) * 1000);
  }
  restore_defaults();
  next_command_ = {clock_.now(), kResetRecovery, "the reset pulse"};
  slpout_ = next_command_;
}

// Reset state of the registers. The frame memory is kept: its content after a reset is not
// defined, and the model leaves whatever was there.
void St7789::restore_defaults() {
  end_command();
  current_ = nullptr;
  sleeping_ = true;
  display_on_ = false;
  inverted_ = false;
  partial_ = false;
  idle_ = false;
  madctl_ = 0x00;
  colmod_ = 0x66;
  window_ = {0, kWidth - 1, 0, kHeight - 1};
  partial_start_ = 0;
  partial_end_ = kHeight - 1;
  slpin_ = {};
}

// ---- Serial stream ---------------------------------------------------------------------------

void St7789::frame(uint16_t value, unsigned bits, bool dc_high, unsigned spi_mode) {
  spi_mode_ = spi_mode;
  if (in_reset_) {
    ++ignored_frames_;
    violation("frame 0x%X while RST is low; the controller ignores it", value);
    return;
  }
  if (cs_high_) {
    ++ignored_frames_;
    if (!reported_unselected_) {
      log_.report("st7789", "frame 0x%X with CS high is ignored; drive CS low before sending", value);
      reported_unselected_ = true;
    }
    return;
  }
  if (bits != 8 && bits != 16) {
    log_.report("st7789", "%u-bit frame ignored; the serial interface takes whole bytes (8- or 16-bit frames)", bits);
    return;
  }
  ++frames_;
  log_frame(value, bits, dc_high);
  if (bits == 16) take_byte(static_cast<uint8_t>(value >> 8), dc_high);
  take_byte(static_cast<uint8_t>(value), dc_high);
}

// A new chip-select period; once the log holds twice its limit, the oldest periods fall out
// until at most the limit is left (the copying stays rare).
void St7789::begin_transaction() {
  if (wire_logged_ >= 2 * wire_limit_) {
    size_t n = 0;
    while (n < transactions_.size() && wire_logged_ > wire_limit_) {
      wire_logged_ -= transactions_[n].frames.size();
      dropped_frames_ += transactions_[n].frames.size();
      ++n;
    }
    transactions_.erase(transactions_.begin(), transactions_.begin() + static_cast<std::ptrdiff_t>(n));
    dropped_transactions_ += n;
  }
  transactions_.push_back({clock_.now(), {}});
}

void St7789::log_frame(uint16_t value, unsigned bits, bool dc) {
  if (transactions_.empty()) begin_transaction();
  std::vector<Frame>& frames = transactions_.back().frames;
  if (frames.size() >= 2 * wire_limit_) {
    wire_truncated_ = true;
    ++dropped_frames_;
    return;
  }
  frames.push_back({value, static_cast<uint8_t>(bits), dc, clock_.now()});
  ++wire_logged_;
}

St7789::Dropped St7789::dropped() const {
  return {commands_.dropped(), dropped_transactions_, dropped_frames_, violations_.dropped(), reset_history_.dropped()};
}

// D/C is sampled once per byte: low makes the byte a command code.
void St7789::take_byte(uint8_t byte, bool dc) {
  ++bytes_;
  if (!dc) {
    begin_command(byte);
  } else if (current_ == nullptr) {
    log_.report("st7789", "data byte 0x%02X with no command before it is ignored; send a command first", byte);
  } else if (writing_memory_) {
    if (!commands_.empty()) ++commands_.back().data_bytes;
    take_pixel_byte(byte);
  } else {
    take_parameter(byte);
  }
}

void St7789::begin_command(uint8_t code) {
  end_command();
  check_command_timing(code);
  commands_.push({clock_.now(), code, {}, 0});
  const CommandInfo* info = find_command(code);
  if (info == nullptr) {
    log_.report("st7789", "unknown command code 0x%02X; it and its parameters are ignored", code);
    static const CommandInfo kUnknown{0, "unknown", Args::kAny, nullptr};
    info = &kUnknown;
  }
  current_ = info;
  params_.clear();
  writing_memory_ = false;
  pixel_fill_ = 0;
  const bool complete = info->args == Args::kNone || info->args == Args::kPixels || info->args == Args::kAny;
  if (complete && info->apply != nullptr) (this->*info->apply)();
}

void St7789::take_parameter(uint8_t byte) {
  if (!commands_.empty()) commands_.back().args.push_back(byte);
  params_.push_back(byte);
  const int want = static_cast<int>(current_->args);
  if (want < 0) return;
  if (params_.size() == static_cast<size_t>(want) && current_->apply != nullptr) (this->*current_->apply)();
  if (params_.size() == static_cast<size_t>(want) + 1) {
    log_.report("st7789", "%s takes %d parameter bytes; the extra ones are ignored", current_->name, want);
  }
}

void St7789::end_command() {
  if (current_ == nullptr) return;
  const int want = static_cast<int>(current_->args);
  if (want > 0 && params_.size() < static_cast<size_t>(want)) {
    log_.report("st7789", "%s ended after %zu of its %d parameter bytes; the controller ignores it", current_->name,
                params_.size(), want);
  }
  if (writing_memory_ && pixel_fill_ != 0) {
    log_.report("st7789", "memory write ended inside a pixel (%u bytes of it sent); the partial pixel is dropped",
                pixel_fill_);
  }
  current_ = nullptr;
  writing_memory_ = false;
  pixel_fill_ = 0;
}

void St7789::check_command_timing(uint8_t code) {
  const char* name = command_name(code);
  auto check = [&](const Wait& w) {
    const Duration now = clock_.now();
    if (w.after != nullptr && now < w.from + w.length) {
      violation("%s (0x%02X) %.3f ms after %s; the controller needs %.0f ms", name, code, to_ms(now - w.from), w.after,
                to_ms(w.length));
    }
  };
  check(next_command_);
  if (code == 0x11) check(slpout_);
  if (code == 0x10) check(slpin_);
}

void St7789::violation(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  violations_.push({clock_.now(), text});
  log_.report_timing("st7789", "%s", text);
}

// ---- Pixel data --------------------------------------------------------------------------------

void St7789::take_pixel_byte(uint8_t byte) {
  const unsigned format = colmod_ & 7;
  const unsigned need = format == 5 ? 2 : format == 6 ? 3 : 0;
  if (need == 0) return;  // reported when COLMOD was set
  pixel_bytes_[pixel_fill_++] = byte;
  if (pixel_fill_ < need) return;
  pixel_fill_ = 0;
  if (need == 2) {
    store_pixel(static_cast<uint16_t>((pixel_bytes_[0] << 8) | pixel_bytes_[1]));
  } else {
    // 18 bpp: six bits a channel in bits 7..2 of each byte; the model keeps RGB565 and drops
    // the lowest bit of red and blue.
    store_pixel(
        static_cast<uint16_t>(((pixel_bytes_[0] >> 3) << 11) | ((pixel_bytes_[1] >> 2) << 5) | (pixel_bytes_[2] >> 3)));
  }
}

// The write pointer walks the window in MADCTL's logical order: column up to XE, then back to
// XS on the next row, after YE back to (XS, YS). Logical positions off the panel are dropped.
void St7789::store_pixel(uint16_t rgb565) {
  const Window& w = window_;
  if (w.xs > w.xe || w.ys > w.ye) return;  // reported at RAMWR
  const bool mv = madctl_ & kMadctlMv;
  const int cols = mv ? kHeight : kWidth, rows = mv ? kWidth : kHeight;
  if (col_ < cols && row_ < rows) {
    // Mirroring applies to the logical address before the exchange (UNVERIFIED order; it makes
    // MX|MV a true rotation, as drivers using 0x60 for landscape expect).
    const int c = (madctl_ & kMadctlMx) ? cols - 1 - col_ : col_;
    const int r = (madctl_ & kMadctlMy) ? rows - 1 - row_ : row_;
    const int x = mv ? r : c, y = mv ? c : r;
    memory_[index(x, y)] = (madctl_ & kMadctlBgr) ? swap_red_blue(rgb565) : rgb565;
  }
  if (col_ >= w.xe) {
    col_ = w.xs;
    row_ = row_ >= w.ye ? w.ys : static_cast<uint16_t>(row_ + 1);
  } else {
    ++col_;
  }
}

// ---- What a viewer sees ----------------------------------------------------------------------

uint16_t St7789::visible_pixel(int x, int y) const {
  if (in_reset_ || sleeping_ || !display_on_) return 0x0000;
  if (partial_) {
    const bool inside = partial_start_ <= partial_end_ ? (y >= partial_start_ && y <= partial_end_)
                                                       : (y >= partial_start_ || y <= partial_end_);
    if (!inside) return 0x0000;  // the non-display area shown black (model simplification)
  }
  uint16_t c = memory_[index(x, y)];
  if (idle_) c = eight_colours(c);
  // The 240x320 IPS panels sold with this controller are widely reported to show true colours
  // only with inversion on (UNVERIFIED): this model is such a panel, so INVON shows the frame
  // memory as stored and INVOFF shows every colour inverted.
  return inverted_ ? c : static_cast<uint16_t>(~c);
}

Rgb565Image St7789::viewer_image() const {
  Rgb565Image img{kWidth, kHeight, std::vector<uint16_t>(kPixelCount)};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) img.pixels[index(x, y)] = visible_pixel(x, y);
  }
  return img;
}

void St7789::write_png(const std::string& path) const { sim::write_png(path, viewer_image()); }

void St7789::clear_logs() {
  commands_.clear();
  transactions_.clear();
  violations_.clear();
  reset_history_.clear();
  frames_ = bytes_ = ignored_frames_ = wire_logged_ = dropped_transactions_ = dropped_frames_ = 0;
  wire_truncated_ = false;
  if (!cs_high_) begin_transaction();
}

}  // namespace sim

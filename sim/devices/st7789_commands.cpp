// ST7789V panel model: the controller's command set and what each command does to the model.
#include <iterator>

#include "sim/devices/st7789.h"

namespace sim {

const St7789::CommandInfo* St7789::find_command(uint8_t code) {
  using S = St7789;
  // Vendor settings (voltages, porch, gamma, frame rate, ...) change nothing a still image
  // shows in this model: they are accepted with any parameters and only logged.
  static const CommandInfo kCommands[] = {
      {0x00, "NOP", Args::kNone, nullptr},
      {0x01, "SWRESET", Args::kNone, &S::do_swreset},
      {0x04, "RDDID", Args::kNone, &S::do_read},
      {0x09, "RDDST", Args::kNone, &S::do_read},
      {0x0A, "RDDPM", Args::kNone, &S::do_read},
      {0x0B, "RDDMADCTL", Args::kNone, &S::do_read},
      {0x0C, "RDDCOLMOD", Args::kNone, &S::do_read},
      {0x0D, "RDDIM", Args::kNone, &S::do_read},
      {0x0E, "RDDSM", Args::kNone, &S::do_read},
      {0x0F, "RDDSDR", Args::kNone, &S::do_read},
      {0x10, "SLPIN", Args::kNone, &S::do_slpin},
      {0x11, "SLPOUT", Args::kNone, &S::do_slpout},
      {0x12, "PTLON", Args::kNone, &S::do_ptlon},
      {0x13, "NORON", Args::kNone, &S::do_noron},
      {0x20, "INVOFF", Args::kNone, &S::do_invoff},
      {0x21, "INVON", Args::kNone, &S::do_invon},
      {0x26, "GAMSET", Args::kOne, nullptr},
      {0x28, "DISPOFF", Args::kNone, &S::do_dispoff},
      {0x29, "DISPON", Args::kNone, &S::do_dispon},
      {0x2A, "CASET", Args::kFour, &S::do_caset},
      {0x2B, "RASET", Args::kFour, &S::do_raset},
      {0x2C, "RAMWR", Args::kPixels, &S::do_ramwr},
      {0x2E, "RAMRD", Args::kNone, &S::do_read},
      {0x30, "PTLAR", Args::kFour, &S::do_ptlar},
      {0x33, "VSCRDEF", Args::kAny, &S::do_unmodelled},
      {0x34, "TEOFF", Args::kNone, nullptr},
      {0x35, "TEON", Args::kOne, nullptr},
      {0x36, "MADCTL", Args::kOne, &S::do_madctl},
      {0x37, "VSCSAD", Args::kAny, &S::do_unmodelled},
      {0x38, "IDMOFF", Args::kNone, &S::do_idmoff},
      {0x39, "IDMON", Args::kNone, &S::do_idmon},
      {0x3A, "COLMOD", Args::kOne, &S::do_colmod},
      {0x3C, "RAMWRC", Args::kPixels, &S::do_ramwrc},
      {0x44, "TESCAN", Args::kAny, nullptr},
      {0x45, "RDTESCAN", Args::kNone, &S::do_read},
      {0x51, "WRDISBV", Args::kAny, nullptr},
      {0x52, "RDDISBV", Args::kNone, &S::do_read},
      {0x53, "WRCTRLD", Args::kAny, nullptr},
      {0x55, "WRCACE", Args::kAny, nullptr},
      {0x5E, "WRCABCMB", Args::kAny, nullptr},
      {0xB0, "RAMCTRL", Args::kAny, nullptr},
      {0xB1, "RGBCTRL", Args::kAny, nullptr},
      {0xB2, "PORCTRL", Args::kAny, nullptr},
      {0xB3, "FRCTRL1", Args::kAny, nullptr},
      {0xB5, "PARCTRL", Args::kAny, nullptr},
      {0xB7, "GCTRL", Args::kAny, nullptr},
      {0xB8, "GTADJ", Args::kAny, nullptr},
      {0xBA, "DGMEN", Args::kAny, nullptr},
      {0xBB, "VCOMS", Args::kAny, nullptr},
      {0xC0, "LCMCTRL", Args::kAny, nullptr},
      {0xC1, "IDSET", Args::kAny, nullptr},
      {0xC2, "VDVVRHEN", Args::kAny, nullptr},
      {0xC3, "VRHS", Args::kAny, nullptr},
      {0xC4, "VDVS", Args::kAny, nullptr},
      {0xC5, "VCMOFSET", Args::kAny, nullptr},
      {0xC6, "FRCTRL2", Args::kAny, nullptr},
      {0xC7, "CABCCTRL", Args::kAny, nullptr},
      {0xC8, "REGSEL1", Args::kAny, nullptr},
      {0xCA, "REGSEL2", Args::kAny, nullptr},
      {0xCC, "PWMFRSEL", Args::kAny, nullptr},
      {0xD0, "PWCTRL1", Args::kAny, nullptr},
      {0xD2, "VAPVANEN", Args::kAny, nullptr},
      {0xDA, "RDID1", Args::kNone, &S::do_read},
      {0xDB, "RDID2", Args::kNone, &S::do_read},
      {0xDC, "RDID3", Args::kNone, &S::do_read},
      {0xDF, "CMD2EN", Args::kAny, nullptr},
      {0xE0, "PVGAMCTRL", Args::kAny, nullptr},
      {0xE1, "NVGAMCTRL", Args::kAny, nullptr},
      {0xE2, "DGMLUTR", Args::kAny, nullptr},
      {0xE3, "DGMLUTB", Args::kAny, nullptr},
      {0xE4, "GATECTRL", Args::kAny, nullptr},
      {0xE7, "SPI2EN", Args::kAny, nullptr},
      {0xE8, "PWCTRL2", Args::kAny, nullptr},
      {0xE9, "EQCTRL", Args::kAny, nullptr},
      {0xEC, "PROMCTRL", Args::kAny, nullptr},
      {0xFA, "PROMEN", Args::kAny, nullptr},
      {0xFC, "NVMSET", Args::kAny, nullptr},
      {0xFE, "PROMACT", Args::kAny, nullptr},
  };
  for (const CommandInfo& c : kCommands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

const char* St7789::command_name(uint8_t code) {
  const CommandInfo* info = find_command(code);
  return info != nullptr ? info->name : "unknown";
}

void St7789::do_swreset() {
  restore_defaults();
  next_command_ = {clock_.now(), kWaitShort, "SWRESET"};
  slpout_ = {clock_.now(), kWaitSleep, "SWRESET"};
}

void St7789::do_slpin() {
  sleeping_ = true;
  next_command_ = {clock_.now(), kWaitShort, "SLPIN"};
  slpout_ = {clock_.now(), kWaitSleep, "SLPIN"};
}

void St7789::do_slpout() {
  sleeping_ = false;
  next_command_ = {clock_.now(), kWaitShort, "SLPOUT"};
  slpin_ = {clock_.now(), kWaitSleep, "SLPOUT"};
}

void St7789::do_caset() {
  window_.xs = static_cast<uint16_t>((params_[0] << 8) | params_[1]);
  window_.xe = static_cast<uint16_t>((params_[2] << 8) | params_[3]);
}

void St7789::do_raset() {
  window_.ys = static_cast<uint16_t>((params_[0] << 8) | params_[1]);
  window_.ye = static_cast<uint16_t>((params_[2] << 8) | params_[3]);
}

void St7789::do_ptlar() {
  partial_start_ = static_cast<uint16_t>((params_[0] << 8) | params_[1]);
  partial_end_ = static_cast<uint16_t>((params_[2] << 8) | params_[3]);
}

void St7789::do_ramwr() {
  col_ = window_.xs;
  row_ = window_.ys;
  do_ramwrc();
}

void St7789::do_ramwrc() {
  writing_memory_ = true;
  pixel_fill_ = 0;
  if (window_.xs > window_.xe || window_.ys > window_.ye) {
    log_.report("st7789",
                "memory write into columns %u..%u, rows %u..%u: a start after its end is not allowed; the data is "
                "dropped (send CASET/RASET with start <= end)",
                window_.xs, window_.xe, window_.ys, window_.ye);
  }
}

void St7789::do_colmod() {
  colmod_ = params_[0];
  const unsigned format = colmod_ & 7;
  if (format != 5 && format != 6) {
    log_.report("st7789",
                "COLMOD 0x%02X: only 16 bpp (0x55) and 18 bpp (0x66) pixel data are modelled; memory writes "
                "will be dropped",
                colmod_);
  }
}

void St7789::do_read() {
  log_.report("st7789", "%s reads from the controller, but no read-back line is wired; nothing is answered",
              current_->name);
}

void St7789::do_unmodelled() {
  log_.report_unimplemented("st7789", "%s (vertical scrolling) is not modelled; the viewer image ignores it",
                            current_->name);
}

}  // namespace sim

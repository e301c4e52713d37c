// ST7789 controller protocol: command codes, memory-access bits and the start-up command table.
#pragma once

#include <cstddef>
#include <cstdint>

// One enumeration of one-byte values. Several codes carry two names: the first is the name
// used by older Sitronix parts, the second the ST7789's own.
enum : uint8_t {
  // MADCTL bits
  CMD_MADCTL_MY = 0x80,  // rows bottom to top
  CMD_MADCTL_MX = 0x40,  // columns right to left
  CMD_MADCTL_MV = 0x20,  // row/column exchange
  CMD_MADCTL_ML = 0x10,
  CMD_MADCTL_RGB = 0x00,
  CMD_MADCTL_BGR = 0x08,
  CMD_MADCTL_MH = 0x04,
  // commands
  CMD_NOP = 0x00,
  CMD_SWRESET = 0x01,
  CMD_RDDID = 0x04,
  CMD_RDDST = 0x09,
  CMD_SLPIN = 0x10,
  CMD_SLPOUT = 0x11,
  CMD_PTLON = 0x12,
  CMD_NORON = 0x13,
  CMD_INVOFF = 0x20,
  CMD_INVON = 0x21,
  CMD_GAMSET = 0x26,
  CMD_DISPOFF = 0x28,
  CMD_DISPON = 0x29,
  CMD_CASET = 0x2A,
  CMD_RASET = 0x2B,
  CMD_RAMWR = 0x2C,
  CMD_RAMRD = 0x2E,
  CMD_PTLAR = 0x30,
  CMD_MADCTL = 0x36,
  CMD_IDMOFF = 0x38,
  CMD_IDMON = 0x39,
  CMD_COLMOD = 0x3A,
  CMD_RAMCTRL = 0xB0,
  CMD_FRMCTR1 = 0xB1,
  CMD_RGBCTRL = 0xB1,
  CMD_FRMCTR2 = 0xB2,
  CMD_PORCTRL = 0xB2,
  CMD_FRMCTR3 = 0xB3,
  CMD_FRCTRL1 = 0xB3,
  CMD_INVCTR = 0xB4,
  CMD_PARCTRL = 0xB5,
  CMD_DISSET5 = 0xB6,
  CMD_GCTRL = 0xB7,
  CMD_VCOMS = 0xBB,
  CMD_PWCTR1 = 0xC0,
  CMD_LCMCTRL = 0xC0,
  CMD_PWCTR2 = 0xC1,
  CMD_IDSET = 0xC1,
  CMD_PWCTR3 = 0xC2,
  CMD_VDVVRHEN = 0xC2,
  CMD_PWCTR4 = 0xC3,
  CMD_VRHS = 0xC3,
  CMD_PWCTR5 = 0xC4,
  CMD_VDVS = 0xC4,
  CMD_VMCTR1 = 0xC5,
  CMD_VCMOFSET = 0xC5,
  CMD_FRCTRL2 = 0xC6,
  CMD_PWCTRL1 = 0xD0,
  CMD_RDID1 = 0xDA,
  CMD_RDID2 = 0xDB,
  CMD_RDID3 = 0xDC,
  CMD_RDID4 = 0xDD,
  CMD_PWCTR6 = 0xFC,
  CMD_GMCTRP1 = 0xE0,
  CMD_GMCTRN1 = 0xE1,
  // COLMOD arguments
  CMD_COLOR_MODE_16bit = 0x55,
  CMD_COLOR_MODE_18bit = 0x66,
};

// Rotation 2 of this panel needs no exchange and no mirroring.
inline constexpr uint8_t LCD_ROTATION = 2;
inline constexpr uint8_t LCD_ROTATION_CMD = CMD_MADCTL_RGB;

// Start-up table: records of (argc, code, argc argument bytes), back to back, no terminator.
// The voltage, porch and gamma values are the panel vendor's.
// clang-format off
inline constexpr uint8_t init_cmd[] = {
    1,  CMD_COLMOD,   CMD_COLOR_MODE_16bit,
    5,  CMD_PORCTRL,  0x0C, 0x0C, 0x00, 0x33, 0x33,
    1,  CMD_MADCTL,   LCD_ROTATION_CMD,
    1,  CMD_GCTRL,    0x35,
    1,  CMD_VCOMS,    0x19,
    1,  CMD_LCMCTRL,  0x2C,
    1,  CMD_VDVVRHEN, 0x01,
    1,  CMD_VRHS,     0x12,
    1,  CMD_VDVS,     0x20,
    1,  CMD_FRCTRL2,  0x0F,
    2,  CMD_PWCTRL1,  0xA4, 0xA1,
    14, CMD_GMCTRP1,  0xD0, 0x04, 0x0D, 0x11, 0x13, 0x2B, 0x3F, 0x54, 0x4C, 0x18, 0x0D, 0x0B, 0x1F, 0x23,
    14, CMD_GMCTRN1,  0xD0, 0x04, 0x0C, 0x11, 0x13, 0x2C, 0x3F, 0x44, 0x51, 0x2F, 0x1F, 0x1F, 0x20, 0x23,
    0,  CMD_INVON,
    0,  CMD_SLPOUT,
    0,  CMD_NORON,
    0,  CMD_DISPON,
};
// clang-format on

// Number of records when walking the table by its count bytes; 0 when a record runs past the end.
constexpr unsigned lcd_count_records(const uint8_t* table, size_t size) {
  unsigned n = 0;
  size_t i = 0;
  while (i < size) {
    i += table[i] + 2u;
    ++n;
  }
  return i == size ? n : 0;
}

static_assert(sizeof(init_cmd) == 78, "the start-up table is 78 bytes");
static_assert(lcd_count_records(init_cmd, sizeof(init_cmd)) == 17, "the start-up table holds 17 records");

// Display drawing: address window, pixel, fills, bitmap, lines and text, and the graphics-library drivers.
#include "lcd.h"

UG_GUI gui;
const UG_DEVICE device = {LCD_WIDTH, LCD_HEIGHT, LCD_DrawPixel, LCD_Update};

static constexpr UG_U32 kFillBufferSize = 64;

// Code, then a 16-bit start and end, big-endian.
static void send_range(uint8_t code, UG_S16 start, UG_S16 end) {
  const uint16_t s = static_cast<uint16_t>(start);
  const uint16_t e = static_cast<uint16_t>(end);
  const uint8_t cmd[5] = {code, static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s), static_cast<uint8_t>(e >> 8),
                          static_cast<uint8_t>(e)};
  LCD_WriteCommand(cmd, 4);
}

void LCD_SetAddressWindow(UG_S16 x0, UG_S16 y0, UG_S16 x1, UG_S16 y1) {
  static constexpr uint8_t ramwr = CMD_RAMWR;
  send_range(CMD_CASET, static_cast<UG_S16>(x0 + LCD_X_SHIFT), static_cast<UG_S16>(x1 + LCD_X_SHIFT));
  send_range(CMD_RASET, static_cast<UG_S16>(y0 + LCD_Y_SHIFT), static_cast<UG_S16>(y1 + LCD_Y_SHIFT));
  LCD_WriteCommand(&ramwr, 0);
}

void LCD_DrawPixel(UG_S16 x, UG_S16 y, UG_COLOR color) {
  if (x < 0 || x >= LCD_WIDTH || y < 0 || y >= LCD_HEIGHT) return;
  LCD_SetAddressWindow(x, y, x, y);
  // The link is in 8-bit frames now: the pixel goes out as two bytes, high byte first.
  const uint8_t data[2] = {static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color)};
  LCD_WriteData(data, 2);
}

// With the link and the transmit built in (flatten): between two of its blocks the wire idles
// only for what the chip-select period and the transmit's checks take.
[[gnu::flatten]] void LCD_FillPixels(UG_U32 pixels, UG_COLOR color) {
  uint16_t buffer[kFillBufferSize];
  const UG_U32 used = pixels < kFillBufferSize ? pixels : kFillBufferSize;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): used <= kFillBufferSize
  for (UG_U32 i = 0; i < used; ++i) buffer[i] = color;
  while (pixels > 0) {
    const UG_U32 chunk = pixels < kFillBufferSize ? pixels : kFillBufferSize;
    LCD_WriteData(buffer, chunk);
    pixels -= chunk;
  }
}

// Only the first coordinate marks the close, so an area whose left column is -1 cannot be
// opened; the library never asks for one (text starts at column 32).
UG_PushFunc LCD_FillArea(UG_S16 x0, UG_S16 y0, UG_S16 x1, UG_S16 y1) {
  if (x0 == -1) {
    setSPI_Size(mode_8bit);
    return nullptr;
  }
  LCD_SetAddressWindow(x0, y0, x1, y1);
  setSPI_Size(mode_16bit);
  LCD_DC_Set();
  return LCD_FillPixels;
}

// Corners are taken as signed; reversed corners (never passed by the library, which reorders
// them) fill nothing, rather than a count that wrapped around to billions of pixels.
UG_RESULT LCD_Fill(UG_U16 xSta, UG_U16 ySta, UG_U16 xEnd, UG_U16 yEnd, UG_COLOR color) {
  const auto x0 = static_cast<UG_S16>(xSta), y0 = static_cast<UG_S16>(ySta);
  const auto x1 = static_cast<UG_S16>(xEnd), y1 = static_cast<UG_S16>(yEnd);
  const int32_t w = int32_t{x1} - x0 + 1;
  const int32_t h = int32_t{y1} - y0 + 1;
  if (w <= 0 || h <= 0) return UG_RESULT_OK;
  LCD_SetAddressWindow(x0, y0, x1, y1);
  setSPI_Size(mode_16bit);
  LCD_FillPixels(static_cast<UG_U32>(w * h), color);
  setSPI_Size(mode_8bit);
  return UG_RESULT_OK;
}

// Only bitmaps of 16 bits per pixel lying wholly on screen are drawn; an empty one draws nothing.
void LCD_DrawImage(UG_U16 x, UG_U16 y, const UG_BMP* bmp) {
  const UG_U32 w = bmp->width, h = bmp->height;
  if (x >= LCD_WIDTH || y >= LCD_HEIGHT || x + w > LCD_WIDTH || y + h > LCD_HEIGHT) return;
  if (bmp->bpp != BMP_BPP_16 || w == 0 || h == 0) return;
  LCD_SetAddressWindow(static_cast<UG_S16>(x), static_cast<UG_S16>(y), static_cast<UG_S16>(x + w - 1),
                       static_cast<UG_S16>(y + h - 1));
  setSPI_Size(mode_16bit);
  LCD_WriteData(bmp->p, static_cast<size_t>(w) * h);
  setSPI_Size(mode_8bit);
}

static void put_in_order(UG_U16& lo, UG_U16& hi) {
  if (lo > hi) {
    const UG_U16 t = lo;
    lo = hi;
    hi = t;
  }
}

// Only horizontal and vertical lines; the library draws the others itself.
UG_RESULT LCD_DrawLine(UG_U16 x0, UG_U16 y0, UG_U16 x1, UG_U16 y1, UG_COLOR color) {
  if (x0 == x1) {
    put_in_order(y0, y1);
  } else if (y0 == y1) {
    put_in_order(x0, x1);
  } else {
    return UG_RESULT_FAIL;
  }
  LCD_Fill(x0, y0, x1, y1, color);
  return UG_RESULT_OK;
}

// A function of its own in the image too (the debugger and the image checks know it by name).
[[gnu::noinline]] void LCD_PutStr(UG_U16 x, UG_U16 y, const char* str, const UG_FONT* font, UG_COLOR color,
                                  UG_COLOR bgcolor) {
  UG_FontSelect(font);
  UG_SetForecolor(color);
  UG_SetBackcolor(bgcolor);
  UG_PutString(static_cast<UG_S16>(x), static_cast<UG_S16>(y), str);
}

void LCD_Update(void) { setSPI_Size(mode_8bit); }

// netlamp's graphics library: context, drivers with pixel-by-pixel fallbacks, text through the fill-area driver.
#include "ugui.h"

static UG_GUI* g_ctx;

template <typename Driver>
static Driver enabled_driver(UG_U8 type) {
  // The callers pass DRIVER_ constants, all < NUMBER_OF_DRIVERS
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
  const UG_DRIVER& d = g_ctx->driver[type];
  // The slot holds a driver of this type (UG_DriverRegister)
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  return (d.state & DRIVER_ENABLED) ? reinterpret_cast<Driver>(d.driver) : nullptr;
}

UG_S16 UG_Init(UG_GUI* g, const UG_DEVICE* device) {
  *g = UG_GUI{};
  g->device = device;
  g->char_h_space = 1;
  g->char_v_space = 1;
  g->fore_color = C_WHITE;
  g->back_color = C_BLACK;
  g_ctx = g;
  return UG_RESULT_OK;
}

static void store_driver(UG_U8 type, void (*driver)(void)) {
  if (type >= NUMBER_OF_DRIVERS) return;
  g_ctx->driver[type].driver = driver;  // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index): checked above
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): checked above
  g_ctx->driver[type].state = DRIVER_REGISTERED | DRIVER_ENABLED;
}

void UG_DriverRegister(UG_U8 type, UG_DrawLineDriver driver) {
  // One slot type for all drivers; enabled_driver casts back
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  store_driver(type, reinterpret_cast<void (*)(void)>(driver));
}
void UG_DriverRegister(UG_U8 type, UG_FillAreaDriver driver) {
  // One slot type for all drivers; enabled_driver casts back
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  store_driver(type, reinterpret_cast<void (*)(void)>(driver));
}
void UG_DriverRegister(UG_U8 type, UG_DrawBmpDriver driver) {
  // One slot type for all drivers; enabled_driver casts back
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  store_driver(type, reinterpret_cast<void (*)(void)>(driver));
}

void UG_DriverEnable(UG_U8 type) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): checked first
  if (type < NUMBER_OF_DRIVERS && (g_ctx->driver[type].state & DRIVER_REGISTERED)) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): checked on the line above
    g_ctx->driver[type].state |= DRIVER_ENABLED;
  }
}

void UG_DriverDisable(UG_U8 type) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): checked first
  if (type < NUMBER_OF_DRIVERS) g_ctx->driver[type].state &= static_cast<UG_U8>(~DRIVER_ENABLED);
}

void UG_FontSelect(const UG_FONT* font) { g_ctx->font = font; }
void UG_FontSetHSpace(UG_U16 s) { g_ctx->char_h_space = static_cast<UG_S16>(s); }
void UG_FontSetVSpace(UG_U16 s) { g_ctx->char_v_space = static_cast<UG_S16>(s); }
void UG_SetForecolor(UG_COLOR c) { g_ctx->fore_color = c; }
void UG_SetBackcolor(UG_COLOR c) { g_ctx->back_color = c; }

void UG_DrawPixel(UG_S16 x, UG_S16 y, UG_COLOR c) { g_ctx->device->pset(x, y, c); }

void UG_FillScreen(UG_COLOR c) {
  UG_FillFrame(0, 0, static_cast<UG_S16>(g_ctx->device->x_dim - 1), static_cast<UG_S16>(g_ctx->device->y_dim - 1), c);
}

static void put_in_order(UG_S16& lo, UG_S16& hi) {
  if (lo > hi) {
    const UG_S16 t = lo;
    lo = hi;
    hi = t;
  }
}

void UG_FillFrame(UG_S16 x1, UG_S16 y1, UG_S16 x2, UG_S16 y2, UG_COLOR c) {
  put_in_order(x1, x2);
  put_in_order(y1, y2);
  if (auto fill = enabled_driver<UG_FillFrameDriver>(DRIVER_FILL_FRAME)) {
    if (fill(static_cast<UG_U16>(x1), static_cast<UG_U16>(y1), static_cast<UG_U16>(x2), static_cast<UG_U16>(y2), c) ==
        UG_RESULT_OK) {
      return;
    }
  }
  for (int32_t y = y1; y <= y2; ++y) {
    for (int32_t x = x1; x <= x2; ++x) UG_DrawPixel(static_cast<UG_S16>(x), static_cast<UG_S16>(y), c);
  }
}

static int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

// Bresenham: steps along the longer axis, moving one pixel on the shorter one whenever the
// accumulated error passes half a step.
static void plot_line(int32_t x, int32_t y, int32_t x2, int32_t y2, UG_COLOR c) {
  const int32_t dx = x2 > x ? x2 - x : x - x2, sx = sign_of(x2 - x);
  const int32_t dy = y2 > y ? y2 - y : y - y2, sy = sign_of(y2 - y);
  int32_t err = dx - dy;
  for (;;) {
    UG_DrawPixel(static_cast<UG_S16>(x), static_cast<UG_S16>(y), c);
    if (x == x2 && y == y2) return;
    const int32_t e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
}

void UG_DrawLine(UG_S16 x1, UG_S16 y1, UG_S16 x2, UG_S16 y2, UG_COLOR c) {
  if (auto line = enabled_driver<UG_DrawLineDriver>(DRIVER_DRAW_LINE)) {
    if (line(static_cast<UG_U16>(x1), static_cast<UG_U16>(y1), static_cast<UG_U16>(x2), static_cast<UG_U16>(y2), c) ==
        UG_RESULT_OK) {
      return;
    }
  }
  plot_line(x1, y1, x2, y2, c);
}

void UG_DrawBMP(UG_S16 x, UG_S16 y, const UG_BMP* bmp) {
  if (auto draw = enabled_driver<UG_DrawBmpDriver>(DRIVER_DRAW_BMP)) {
    draw(static_cast<UG_U16>(x), static_cast<UG_U16>(y), bmp);
    return;
  }
  if (bmp->bpp != BMP_BPP_16) return;
  const UG_U16* p = static_cast<const UG_U16*>(bmp->p);
  for (int32_t row = 0; row < bmp->height; ++row) {
    for (int32_t col = 0; col < bmp->width; ++col) {
      UG_DrawPixel(static_cast<UG_S16>(x + col), static_cast<UG_S16>(y + row), *p++);
    }
  }
}

bool UG_GlyphPixel(const UG_FONT* font, UG_U8 chr, UG_U8 col, UG_U8 row) {
  const unsigned width = font->stored_width;
  if (col >= width) return false;
  const unsigned index = (chr >= font->first && chr <= font->last) ? chr - font->first : font->last - font->first + 1u;
  const unsigned bit = (index * font->char_height + row) * width + col;
  return (font->glyphs[bit / 8] >> (bit % 8)) & 1u;
}

// With the fill-area driver (and a font that paints its background), the cell goes through it as
// runs of equal colour in the window's order: row by row from the top, each row from the left;
// runs go on across row ends. Otherwise pixel by pixel, a transparent font's background left out.
void UG_PutChar(char chr, UG_S16 x, UG_S16 y, UG_COLOR fc, UG_COLOR bc) {
  const UG_FONT* f = g_ctx->font;
  const auto code = static_cast<UG_U8>(chr);
  const bool transparent = g_ctx->transparent_font != 0;
  auto area = enabled_driver<UG_FillAreaDriver>(DRIVER_FILL_AREA);
  UG_PushFunc push = nullptr;
  if (area != nullptr && !transparent) {
    push = area(x, y, static_cast<UG_S16>(x + f->char_width - 1), static_cast<UG_S16>(y + f->char_height - 1));
  }
  UG_U32 run = 0;
  UG_COLOR run_color = fc;
  for (UG_U8 row = 0; row < f->char_height; ++row) {
    for (UG_U8 col = 0; col < f->char_width; ++col) {
      const bool set = UG_GlyphPixel(f, code, col, row);
      const UG_COLOR c = set ? fc : bc;
      if (push == nullptr) {
        if (set || !transparent) UG_DrawPixel(static_cast<UG_S16>(x + col), static_cast<UG_S16>(y + row), c);
        continue;
      }
      if (run != 0 && c != run_color) {
        push(run, run_color);
        run = 0;
      }
      run_color = c;
      ++run;
    }
  }
  if (push != nullptr) push(run, run_color);
}

// A cell that would reach the last column or beyond starts a new line, as does a newline byte
// for the character after it. Nothing limits the row.
void UG_PutString(UG_S16 x, UG_S16 y, const char* str) {
  const UG_FONT* f = g_ctx->font;
  const int32_t x_dim = g_ctx->device->x_dim;
  int32_t xp = x, yp = y;
  for (; *str != '\0'; ++str) {
    if (*str == '\n') {
      xp = x_dim;
      continue;
    }
    if (xp + f->char_width > x_dim - 1) {
      xp = x;
      yp += f->char_height + g_ctx->char_v_space;
    }
    UG_PutChar(*str, static_cast<UG_S16>(xp), static_cast<UG_S16>(yp), g_ctx->fore_color, g_ctx->back_color);
    xp += f->char_width + g_ctx->char_h_space;
  }
  if (auto area = enabled_driver<UG_FillAreaDriver>(DRIVER_FILL_AREA)) area(-1, -1, -1, -1);
}

// This library keeps no windows, so an update pass is only the device's flush.
void UG_Update(void) {
  if (g_ctx->device->flush != nullptr) g_ctx->device->flush();
}

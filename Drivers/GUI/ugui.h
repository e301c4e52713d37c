// netlamp's small graphics library: µGUI-style context, device record, drivers, text and FONT_6X8.
#pragma once

#include <cstdint>

typedef int8_t UG_S8;
typedef uint8_t UG_U8;
typedef int16_t UG_S16;
typedef uint16_t UG_U16;
typedef uint32_t UG_U32;
typedef UG_U16 UG_COLOR;  // RGB565
typedef UG_S8 UG_RESULT;

inline constexpr UG_RESULT UG_RESULT_OK = 0;
inline constexpr UG_RESULT UG_RESULT_FAIL = -1;

// RGB565 colours.
inline constexpr UG_COLOR C_BLACK = 0x0000;
inline constexpr UG_COLOR C_BLUE = 0x001F;
inline constexpr UG_COLOR C_RED = 0xF800;
inline constexpr UG_COLOR C_GREEN = 0x07E0;
inline constexpr UG_COLOR C_CYAN = 0x07FF;
inline constexpr UG_COLOR C_MAGENTA = 0xF81F;
inline constexpr UG_COLOR C_YELLOW = 0xFFE0;
inline constexpr UG_COLOR C_WHITE = 0xFFFF;

// Driver slots and their states.
inline constexpr UG_U8 DRIVER_DRAW_LINE = 0;
inline constexpr UG_U8 DRIVER_FILL_FRAME = 1;
inline constexpr UG_U8 DRIVER_FILL_AREA = 2;
inline constexpr UG_U8 DRIVER_DRAW_BMP = 3;
inline constexpr UG_U8 NUMBER_OF_DRIVERS = 4;
inline constexpr UG_U8 DRIVER_REGISTERED = 1 << 0;
inline constexpr UG_U8 DRIVER_ENABLED = 1 << 1;

inline constexpr UG_U8 BMP_BPP_16 = 16;

// 1-bit font with fixed cells. Codes first..last have glyphs of their own; every other code
// shows the glyph stored right after them. Only the cell's stored_width left columns are stored,
// the columns right of them are blank in every glyph: a glyph is stored_width x height bits, row
// by row from the top, each row from the left, bit i in byte i / 8 at bit i % 8.
struct UG_FONT {
  const UG_U8* glyphs;
  UG_U8 char_width;
  UG_U8 char_height;
  UG_U8 first;
  UG_U8 last;
  UG_U8 stored_width;  // at most char_width
};

// Cells of 6 x 8 pixels for codes 0 to 255; pass it as it is: LCD_PutStr(x, y, s, FONT_6X8, ...).
extern const UG_FONT FONT_6X8[1];

struct UG_BMP {
  const void* p;  // width x height pixels, row by row, each a native-order RGB565 value
  UG_U16 width;
  UG_U16 height;
  UG_U8 bpp;
  UG_U8 colors;  // colour format, unused
};

typedef void (*PixelSetFunc)(UG_S16 x, UG_S16 y, UG_COLOR c);
typedef void (*FlushFunc)(void);

struct UG_DEVICE {
  UG_S16 x_dim;
  UG_S16 y_dim;
  PixelSetFunc pset;
  FlushFunc flush;
};

// Driver operations the library calls (ST7789 driver signatures).
typedef UG_RESULT (*UG_DrawLineDriver)(UG_U16 x0, UG_U16 y0, UG_U16 x1, UG_U16 y1, UG_COLOR c);
typedef UG_RESULT (*UG_FillFrameDriver)(UG_U16 x0, UG_U16 y0, UG_U16 x1, UG_U16 y1, UG_COLOR c);
// Pushes `count` pixels of one colour into the area opened by the fill-area driver.
typedef void (*UG_PushFunc)(UG_U32 count, UG_COLOR c);
// Opens (x0, y0)..(x1, y1) and returns the push function; (-1, -1, -1, -1) closes and returns null.
typedef UG_PushFunc (*UG_FillAreaDriver)(UG_S16 x0, UG_S16 y0, UG_S16 x1, UG_S16 y1);
typedef void (*UG_DrawBmpDriver)(UG_U16 x, UG_U16 y, const UG_BMP* bmp);

struct UG_DRIVER {
  void (*driver)(void);  // the registered operation, stored as a generic function address
  UG_U8 state;
};

struct UG_GUI {
  const UG_DEVICE* device;
  const UG_FONT* font;
  UG_S16 char_h_space;
  UG_S16 char_v_space;
  UG_COLOR fore_color;
  UG_COLOR back_color;
  UG_U8 transparent_font;  // 0: text cells are painted with their background
  UG_DRIVER driver[NUMBER_OF_DRIVERS];
};

// Makes `g` the current context, bound to `device`: no drivers, 1 pixel gaps, white on black.
UG_S16 UG_Init(UG_GUI* g, const UG_DEVICE* device);

// Stores the driver in its slot, registered and enabled. The slot must match the driver's kind.
void UG_DriverRegister(UG_U8 type, UG_DrawLineDriver driver);  // also DRIVER_FILL_FRAME
void UG_DriverRegister(UG_U8 type, UG_FillAreaDriver driver);
void UG_DriverRegister(UG_U8 type, UG_DrawBmpDriver driver);
void UG_DriverEnable(UG_U8 type);
void UG_DriverDisable(UG_U8 type);

void UG_FontSelect(const UG_FONT* font);
void UG_FontSetHSpace(UG_U16 s);
void UG_FontSetVSpace(UG_U16 s);
void UG_SetForecolor(UG_COLOR c);
void UG_SetBackcolor(UG_COLOR c);

void UG_FillScreen(UG_COLOR c);
void UG_FillFrame(UG_S16 x1, UG_S16 y1, UG_S16 x2, UG_S16 y2, UG_COLOR c);
void UG_DrawPixel(UG_S16 x, UG_S16 y, UG_COLOR c);
void UG_DrawLine(UG_S16 x1, UG_S16 y1, UG_S16 x2, UG_S16 y2, UG_COLOR c);
void UG_DrawBMP(UG_S16 x, UG_S16 y, const UG_BMP* bmp);
void UG_PutChar(char chr, UG_S16 x, UG_S16 y, UG_COLOR fc, UG_COLOR bc);
void UG_PutString(UG_S16 x, UG_S16 y, const char* str);
// Ends in the device's flush.
void UG_Update(void);

// Whether glyph pixel (col, row) of `chr` is set in `font` (rows from the top, columns from the left).
bool UG_GlyphPixel(const UG_FONT* font, UG_U8 chr, UG_U8 col, UG_U8 row);

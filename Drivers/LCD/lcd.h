// ST7789 display driver `lcd`: SPI link and control lines, drawing primitives, graphics drivers, start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lcd_cmds.h"
#include "main.h"
#include "ugui.h"

// ---- Link -----------------------------------------------------------------------------------
#define LCD_HANDLE hspi1

#define LCD_DC_Pin LCD_D_C_Pin
#define LCD_DC_GPIO_Port LCD_D_C_GPIO_Port

// D/C low: the frame is a command code; high: argument or pixel data.
#define LCD_DC_Clr() HAL_GPIO_WritePin(LCD_DC_GPIO_Port, LCD_DC_Pin, GPIO_PIN_RESET)
#define LCD_DC_Set() HAL_GPIO_WritePin(LCD_DC_GPIO_Port, LCD_DC_Pin, GPIO_PIN_SET)
// Chip select, active low.
#define LCD_CS_Clr() HAL_GPIO_WritePin(LCD_CS_GPIO_Port, LCD_CS_Pin, GPIO_PIN_RESET)
#define LCD_CS_Set() HAL_GPIO_WritePin(LCD_CS_GPIO_Port, LCD_CS_Pin, GPIO_PIN_SET)
// Controller hardware reset, active low.
#define LCD_RST_Clr() HAL_GPIO_WritePin(LCD_RST_GPIO_Port, LCD_RST_Pin, GPIO_PIN_RESET)
#define LCD_RST_Set() HAL_GPIO_WritePin(LCD_RST_GPIO_Port, LCD_RST_Pin, GPIO_PIN_SET)

inline constexpr int8_t mode_8bit = 0;
inline constexpr int8_t mode_16bit = 1;

struct config_t {
  int8_t spi_sz;       // frame size last programmed into SPI1, -1 before the first
  int8_t dma_sz;       // unused: no DMA
  int8_t dma_mem_inc;  // unused: no DMA
};

// ---- Panel geometry ------------------------------------------------------------------------
inline constexpr UG_S16 LCD_WIDTH = 240;
inline constexpr UG_S16 LCD_HEIGHT = 320;
inline constexpr UG_S16 LCD_X_SHIFT = 0;
inline constexpr UG_S16 LCD_Y_SHIFT = 0;

extern "C" {

extern config_t config;
extern UG_GUI gui;
extern const UG_DEVICE device;

// Link (lcd_link.cpp).
void setSPI_Size(int8_t size);
// cmd: the code, then argc argument bytes. Always 8-bit frames, one chip-select period.
void LCD_WriteCommand(const uint8_t* cmd, uint8_t argc);
// buff_size frames in the current frame size, as data, in one chip-select period.
void LCD_WriteData(const void* buff, size_t buff_size);

// Drawing (lcd.cpp). Rectangles have inclusive corners; nothing clips.
void LCD_SetAddressWindow(UG_S16 x0, UG_S16 y0, UG_S16 x1, UG_S16 y1);
void LCD_DrawPixel(UG_S16 x, UG_S16 y, UG_COLOR color);
void LCD_FillPixels(UG_U32 pixels, UG_COLOR color);
UG_PushFunc LCD_FillArea(UG_S16 x0, UG_S16 y0, UG_S16 x1, UG_S16 y1);
UG_RESULT LCD_Fill(UG_U16 xSta, UG_U16 ySta, UG_U16 xEnd, UG_U16 yEnd, UG_COLOR color);
void LCD_DrawImage(UG_U16 x, UG_U16 y, const UG_BMP* bmp);
UG_RESULT LCD_DrawLine(UG_U16 x0, UG_U16 y0, UG_U16 x1, UG_U16 y1, UG_COLOR color);
// For example LCD_PutStr(32, 32, "WiFi ESP8266 Module", FONT_6X8, C_YELLOW, C_BLACK).
void LCD_PutStr(UG_U16 x, UG_U16 y, const char* str, const UG_FONT* font, UG_COLOR color, UG_COLOR bgcolor);
void LCD_Update(void);

// Start-up (lcd_init.cpp): reset, graphics context and drivers, command table, black screen.
void LCD_init(void);
// LCD_init without the controller reset and the black screen: the binding and the command table.
void LCD_bind(void);

}  // extern "C"

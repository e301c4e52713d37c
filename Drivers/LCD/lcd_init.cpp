// Display start-up: controller reset, graphics-library binding, the command table, a black screen.
#include "lcd.h"

// The graphics library bound to this driver and the controller set up by the command table
// (lcd_cmds.h asserts that its records end at the table's end).
void LCD_bind(void) {
  UG_Init(&gui, &device);
  UG_DriverRegister(DRIVER_DRAW_LINE, LCD_DrawLine);
  UG_DriverRegister(DRIVER_FILL_FRAME, LCD_Fill);
  UG_DriverRegister(DRIVER_FILL_AREA, LCD_FillArea);
  UG_DriverRegister(DRIVER_DRAW_BMP, LCD_DrawImage);
  UG_FontSetHSpace(0);
  UG_FontSetVSpace(0);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): the records end at the table's end
  for (size_t i = 0; i < sizeof(init_cmd); i += init_cmd[i] + 2u) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): the records end at the table's end
    LCD_WriteCommand(&init_cmd[i + 1], init_cmd[i]);
    // The controller takes its next command no sooner than 5 ms after sleep-out.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): the records end at the table's end
    if (init_cmd[i + 1] == CMD_SLPOUT) HAL_Delay(5);
  }
}

void LCD_init(void) {
  LCD_CS_Set();
  // At least 10 us low resets the controller; it needs 120 ms before it takes commands.
  LCD_RST_Clr();
  HAL_Delay(1);
  LCD_RST_Set();
  HAL_Delay(200);

  LCD_bind();
  UG_FillScreen(C_BLACK);
  UG_Update();
}

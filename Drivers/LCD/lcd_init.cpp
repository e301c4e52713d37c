// Display start-up: controller reset, graphics-library binding, the command table, a black screen.
#include "lcd.h"

void LCD_init(void) {
  LCD_CS_Set();
  // At least 10 us low resets the controller; it needs 120 ms before it takes commands.
  LCD_RST_Clr();
  HAL_Delay(1);
  LCD_RST_Set();
  HAL_Delay(200);

  UG_Init(&gui, &device);
  UG_DriverRegister(DRIVER_DRAW_LINE, LCD_DrawLine);
  UG_DriverRegister(DRIVER_FILL_FRAME, LCD_Fill);
  UG_DriverRegister(DRIVER_FILL_AREA, LCD_FillArea);
  UG_DriverRegister(DRIVER_DRAW_BMP, LCD_DrawImage);
  UG_FontSetHSpace(0);
  UG_FontSetVSpace(0);

  // Lcd_cmds.h asserts the records end at the table's end
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
  for (size_t i = 0; i < sizeof(init_cmd); i += init_cmd[i] + 2u) {
    // Lcd_cmds.h asserts the records end at the table's end
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
    LCD_WriteCommand(&init_cmd[i + 1], init_cmd[i]);
  }

  UG_FillScreen(C_BLACK);
  UG_Update();
}

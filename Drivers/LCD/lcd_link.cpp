// Display link: SPI1 frame size, one controller command, one block of data frames.
#include "lcd.h"

config_t config = {-1, -1, -1};

// The transmit count is 16 bits wide.
static constexpr size_t kMaxFramesPerTransmit = 65535;

void setSPI_Size(int8_t size) {
  if (size == config.spi_sz) return;
  // DFF may only change while the peripheral is disabled; the next transmit enables it again.
  LCD_HANDLE.Instance->CR1 &= ~SPI_CR1_SPE;
  config.spi_sz = size;
  if (size == mode_16bit) {
    LCD_HANDLE.Init.DataSize = SPI_DATASIZE_16BIT;
    LCD_HANDLE.Instance->CR1 |= SPI_CR1_DFF;
  } else {
    LCD_HANDLE.Init.DataSize = SPI_DATASIZE_8BIT;
    LCD_HANDLE.Instance->CR1 &= ~SPI_CR1_DFF;
  }
}

void LCD_WriteCommand(const uint8_t* cmd, uint8_t argc) {
  setSPI_Size(mode_8bit);
  LCD_DC_Clr();
  LCD_CS_Clr();
  HAL_SPI_Transmit(&LCD_HANDLE, cmd, 1, HAL_MAX_DELAY);
  if (argc != 0) {
    LCD_DC_Set();
    HAL_SPI_Transmit(&LCD_HANDLE, cmd + 1, argc, HAL_MAX_DELAY);
  }
  LCD_CS_Set();
}

void LCD_WriteData(const void* buff, size_t buff_size) {
  const uint8_t* p = static_cast<const uint8_t*>(buff);
  const size_t frame_bytes = config.spi_sz == mode_16bit ? 2 : 1;
  LCD_DC_Set();
  LCD_CS_Clr();
  while (buff_size > 0) {
    const size_t chunk = buff_size < kMaxFramesPerTransmit ? buff_size : kMaxFramesPerTransmit;
    HAL_SPI_Transmit(&LCD_HANDLE, p, static_cast<uint16_t>(chunk), HAL_MAX_DELAY);
    p += chunk * frame_bytes;
    buff_size -= chunk;
  }
  LCD_CS_Set();
}

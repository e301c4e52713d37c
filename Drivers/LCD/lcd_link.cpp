// Display link: SPI1 frame size, one controller command, one block of data frames.
#include "lcd.h"

config_t config = {-1, -1, -1};

// The transmit count is 16 bits wide.
static constexpr size_t kMaxFramesPerTransmit = 65535;

// The handle's frame size and the register bit change together: SPI_DATASIZE_16BIT is DFF itself.
static_assert(SPI_DATASIZE_16BIT == SPI_CR1_DFF && SPI_DATASIZE_8BIT == 0);

void setSPI_Size(int8_t size) {
  if (size == config.spi_sz) return;
  Reg& cr1 = LCD_HANDLE.Instance->CR1;
  // DFF may only change while the peripheral is disabled; the next transmit enables it again.
  cr1.clear(SPI_CR1_SPE);
  config.spi_sz = size;
  const uint32_t data_size = size == mode_16bit ? SPI_DATASIZE_16BIT : SPI_DATASIZE_8BIT;
  LCD_HANDLE.Init.DataSize = data_size;
  cr1.modify(SPI_CR1_DFF, data_size);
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

// More than one transmit's worth: chunks of 65535 frames back to back, then the rest.
[[gnu::noinline, gnu::cold]] static void send_long_block(const uint8_t* p, size_t frames) {
  const size_t frame_bytes = config.spi_sz == mode_16bit ? 2 : 1;
  while (frames > 0) {
    const size_t chunk = frames < kMaxFramesPerTransmit ? frames : kMaxFramesPerTransmit;
    HAL_SPI_Transmit(&LCD_HANDLE, p, static_cast<uint16_t>(chunk), HAL_MAX_DELAY);
    p += chunk * frame_bytes;
    frames -= chunk;
  }
}

// A block that fits one transmit takes the short way: the fills send 1200 blocks of 64 frames for
// a screen, and every cycle spent between two of them is a cycle the wire idles.
void LCD_WriteData(const void* buff, size_t buff_size) {
  const uint8_t* p = static_cast<const uint8_t*>(buff);
  LCD_DC_Set();
  LCD_CS_Clr();
  if (buff_size > kMaxFramesPerTransmit) {
    send_long_block(p, buff_size);
  } else {
    HAL_SPI_Transmit(&LCD_HANDLE, p, static_cast<uint16_t>(buff_size), HAL_MAX_DELAY);  // refuses 0 frames
  }
  LCD_CS_Set();
}

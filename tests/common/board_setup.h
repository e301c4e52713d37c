// The board's peripheral set-up as main does it, for test entries that call firmware functions without main.
#pragma once

#include <cstdint>

#include "main.h"

namespace sim::test {

// The start of main: flash access and tick, then the 16 MHz clock tree.
inline void start_clocks() {
  HAL_Init();
  SystemClock_Config();
}

// A serial link as main sets both up: 8 data bits, no parity, 1 stop bit, both directions, no
// flow control, 16-times oversampling. Returns what HAL_UART_Init says; the caller decides
// what a failure means for its test.
inline HAL_StatusTypeDef init_uart_8n1(UART_HandleTypeDef& huart, USART_TypeDef* instance, uint32_t baud) {
  huart.Instance = instance;
  huart.Init.BaudRate = baud;
  huart.Init.WordLength = UART_WORDLENGTH_8B;
  huart.Init.StopBits = UART_STOPBITS_1;
  huart.Init.Parity = UART_PARITY_NONE;
  huart.Init.Mode = UART_MODE_TX_RX;
  huart.Init.HwFlowCtl = UART_HWCONTROL_NONE;
  huart.Init.OverSampling = UART_OVERSAMPLING_16;
  huart.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
  huart.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
  return HAL_UART_Init(&huart);
}

// SPI1 as main sets it up for the display: 4 MHz master (16 MHz / 4), mode 2 (clock idles
// high, data taken on the first edge), 8-bit frames MSB first, software chip select.
inline HAL_StatusTypeDef init_spi1() {
  hspi1.Instance = SPI1;
  hspi1.Init.Mode = SPI_MODE_MASTER;
  hspi1.Init.Direction = SPI_DIRECTION_2LINES;
  hspi1.Init.DataSize = SPI_DATASIZE_8BIT;
  hspi1.Init.CLKPolarity = SPI_POLARITY_HIGH;
  hspi1.Init.CLKPhase = SPI_PHASE_1EDGE;
  hspi1.Init.NSS = SPI_NSS_SOFT;
  hspi1.Init.BaudRatePrescaler = SPI_BAUDRATEPRESCALER_4;
  hspi1.Init.FirstBit = SPI_FIRSTBIT_MSB;
  hspi1.Init.TIMode = SPI_TIMODE_DISABLE;
  hspi1.Init.CRCCalculation = SPI_CRCCALCULATION_DISABLE;
  hspi1.Init.CRCPolynomial = 7;
  return HAL_SPI_Init(&hspi1);
}

// The display's three control lines, D/C on PA8, CS on PB6 and RST on PC7, as push-pull outputs.
// Each is driven low before it becomes an output, so it comes up low. The pins are written out
// rather than taken from main.h's names, so a wrong name there shows in the tests.
inline void init_display_lines() {
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();
  __HAL_RCC_GPIOC_CLK_ENABLE();
  HAL_GPIO_WritePin(GPIOA, GPIO_PIN_8, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(GPIOB, GPIO_PIN_6, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(GPIOC, GPIO_PIN_7, GPIO_PIN_RESET);
  GPIO_InitTypeDef pin = {};
  pin.Mode = GPIO_MODE_OUTPUT_PP;
  pin.Pull = GPIO_NOPULL;
  pin.Speed = GPIO_SPEED_FREQ_LOW;
  pin.Pin = GPIO_PIN_8;
  HAL_GPIO_Init(GPIOA, &pin);
  pin.Pin = GPIO_PIN_6;
  HAL_GPIO_Init(GPIOB, &pin);
  pin.Pin = GPIO_PIN_7;
  HAL_GPIO_Init(GPIOC, &pin);
}

}  // namespace sim::test

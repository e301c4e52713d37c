// Board callbacks through which the HAL asks for a peripheral's bus clocks and pins.
#include "main.h"

void HAL_MspInit(void) {
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  __HAL_RCC_PWR_CLK_ENABLE();
}

// USART1 on PA9 (TX) / PA10 (RX) to the WiFi module, with its interrupt; USART2 on PA2 / PA3 to
// the debug probe, polled.
//
// USART1's interrupt runs at priority 1, one level below the tick's 0. The tick keeps the highest
// level, so no receive ever delays a time-out's count, and may preempt the receive handler (one
// more 32-byte frame on the stack). The receive handler only has to come within one character
// time (1.04 ms at 9600 baud) of each character; the tick handler's few microseconds, the one
// thing that can hold it up, are far from that.
void HAL_UART_MspInit(UART_HandleTypeDef* huart) {
  uint32_t pins = 0;
  uint32_t alternate = 0;
  if (huart->Instance == USART1) {
    __HAL_RCC_USART1_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    pins = GPIO_PIN_9 | GPIO_PIN_10;
    alternate = GPIO_AF4_USART1;
    HAL_NVIC_SetPriority(USART1_IRQn, 1, 0);
    HAL_NVIC_EnableIRQ(USART1_IRQn);
  } else if (huart->Instance == USART2) {
    __HAL_RCC_USART2_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    pins = USART_TX_Pin | USART_RX_Pin;
    alternate = GPIO_AF4_USART2;
  } else {
    return;
  }
  GPIO_InitTypeDef GPIO_InitStruct = {pins, GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_VERY_HIGH, alternate};
  HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
}

// SPI1: MISO PA6 and MOSI PA7, SCK on PB3 because PA5 carries the LED.
void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi) {
  GPIO_InitTypeDef GPIO_InitStruct = {};
  if (hspi->Instance != SPI1) {
    return;
  }
  __HAL_RCC_SPI1_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();
  GPIO_InitStruct.Pin = GPIO_PIN_6 | GPIO_PIN_7;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
  GPIO_InitStruct.Alternate = GPIO_AF0_SPI1;
  HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
  GPIO_InitStruct.Pin = SCK_Pin;
  HAL_GPIO_Init(SCK_GPIO_Port, &GPIO_InitStruct);
}

// The processor's exception handlers: the system tick and the module link's receive do work; the
// others hold the system.
#include "stm32l0xx_it.h"

#include "main.h"

extern "C" {

void NMI_Handler(void) {
  while (1) {
    __NOP();
  }
}

void HardFault_Handler(void) {
  while (1) {
    __NOP();
  }
}

void SVC_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) { HAL_IncTick(); }

// Each character from the WiFi module into the receive ring (MX_USART1_UART_Init starts it).
void USART1_IRQHandler(void) { HAL_UART_IRQHandler(&huart1); }

}  // extern "C"

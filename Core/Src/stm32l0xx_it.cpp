// The processor's exception handlers. Only the system tick does work; the others hold the system.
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

}  // extern "C"

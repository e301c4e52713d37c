// The platform's system module: the reset hook and the core-clock variable the HAL keeps up to date.
#pragma once

#include <cstdint>

extern "C" {
extern uint32_t SystemCoreClock;  // Hz; MSI range 5 from reset
void SystemInit(void);
}

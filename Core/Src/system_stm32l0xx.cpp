// The platform's system module: the reset hook and the core-clock variable.
#include "system_stm32l0xx.h"

uint32_t SystemCoreClock = 2097152U;  // MSI range 5, the clock out of reset

// Runs before the static data exists. Nothing to do: the vector table stays in flash at 0 and the
// clock is left as reset set it until SystemClock_Config.
void SystemInit(void) {}

// Platform configuration of our HAL for the lamp: oscillator values, time-outs, tick and flash options.
#pragma once

#define HSE_VALUE 8000000U  // external oscillator, not fitted
#define MSI_VALUE 2097000U  // the HAL derives the MSI rate from its range instead
#define HSI_VALUE 16000000U
#define HSI48_VALUE 48000000U
#define LSE_VALUE 32768U
#define LSI_VALUE 37000U

#define HSI_TIMEOUT_VALUE 2U               // ticks
#define CLOCKSWITCH_TIMEOUT_VALUE 5000U    // ticks
#define HAL_UART_TIMEOUT_VALUE 0x1FFFFFFU  // 33554431 ticks, the wait for TEACK/REACK

#define TICK_INT_PRIORITY 0U
#define USE_RTOS 0U
#define PREFETCH_ENABLE 0U
#define PREREAD_ENABLE 1U
#define BUFFER_CACHE_DISABLE 0U

// The STM32L053's device interrupts, IRQ 0 to 31, as one list: the HAL's IRQn_Type, the start-up
// code's vector table and the host build's interrupt handlers are made from it.
#pragma once

// X(name, irq) for each device interrupt of the reference manual's vector table; the numbers
// missing (14, 16, 18, 19, 21) are reserved. The handler is name##_IRQHandler, the HAL's
// number name##_IRQn.
// clang-format off
#define STM32L0XX_DEVICE_IRQS(X)                                                        \
  X(WWDG, 0)             X(PVD, 1)              X(RTC, 2)              X(FLASH, 3)     \
  X(RCC_CRS, 4)          X(EXTI0_1, 5)          X(EXTI2_3, 6)          X(EXTI4_15, 7)  \
  X(TSC, 8)              X(DMA1_Channel1, 9)    X(DMA1_Channel2_3, 10)                 \
  X(DMA1_Channel4_5_6_7, 11)                    X(ADC1_COMP, 12)       X(LPTIM1, 13)   \
  X(TIM2, 15)            X(TIM6_DAC, 17)        X(TIM21, 20)           X(TIM22, 22)    \
  X(I2C1, 23)            X(I2C2, 24)            X(SPI1, 25)            X(SPI2, 26)     \
  X(USART1, 27)          X(USART2, 28)          X(RNG_LPUART1, 29)     X(LCD, 30)      \
  X(USB, 31)
// clang-format on

// Device interrupts of the Cortex-M0+'s NVIC on this chip.
#define STM32L0XX_DEVICE_IRQ_COUNT 32

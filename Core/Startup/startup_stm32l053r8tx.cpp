// netlamp: vector table g_pfnVectors, Reset_Handler and Default_Handler of the STM32L053R8 image.
#include <cstdint>

using Handler = void (*)();

extern "C" {

// Linker script symbols: addresses only, never objects of their own.
extern uint32_t _estack[];
extern uint32_t _sidata[];
extern uint32_t _sdata[];
extern uint32_t _edata[];
extern uint32_t _sbss[];
extern uint32_t _ebss[];
// The constructor tables, pre-init entries first, back to back in the linker script's
// .init_array; empty while no static has a constructor.
extern const Handler __preinit_array_start[];
extern const Handler __init_array_end[];

void SystemInit();

[[noreturn]] void Reset_Handler();
void Default_Handler();

// Every entry falls back to Default_Handler unless a strong definition exists elsewhere
// (the core handlers live in stm32l0xx_it).
#define NETLAMP_WEAK_HANDLER(name) void name() __attribute__((weak, alias("Default_Handler")))
NETLAMP_WEAK_HANDLER(NMI_Handler);
NETLAMP_WEAK_HANDLER(HardFault_Handler);
NETLAMP_WEAK_HANDLER(SVC_Handler);
NETLAMP_WEAK_HANDLER(PendSV_Handler);
NETLAMP_WEAK_HANDLER(SysTick_Handler);
NETLAMP_WEAK_HANDLER(WWDG_IRQHandler);
NETLAMP_WEAK_HANDLER(PVD_IRQHandler);
NETLAMP_WEAK_HANDLER(RTC_IRQHandler);
NETLAMP_WEAK_HANDLER(FLASH_IRQHandler);
NETLAMP_WEAK_HANDLER(RCC_CRS_IRQHandler);
NETLAMP_WEAK_HANDLER(EXTI0_1_IRQHandler);
NETLAMP_WEAK_HANDLER(EXTI2_3_IRQHandler);
NETLAMP_WEAK_HANDLER(EXTI4_15_IRQHandler);
NETLAMP_WEAK_HANDLER(TSC_IRQHandler);
NETLAMP_WEAK_HANDLER(DMA1_Channel1_IRQHandler);
NETLAMP_WEAK_HANDLER(DMA1_Channel2_3_IRQHandler);
NETLAMP_WEAK_HANDLER(DMA1_Channel4_5_6_7_IRQHandler);
NETLAMP_WEAK_HANDLER(ADC1_COMP_IRQHandler);
NETLAMP_WEAK_HANDLER(LPTIM1_IRQHandler);
NETLAMP_WEAK_HANDLER(TIM2_IRQHandler);
NETLAMP_WEAK_HANDLER(TIM6_DAC_IRQHandler);
NETLAMP_WEAK_HANDLER(TIM21_IRQHandler);
NETLAMP_WEAK_HANDLER(TIM22_IRQHandler);
NETLAMP_WEAK_HANDLER(I2C1_IRQHandler);
NETLAMP_WEAK_HANDLER(I2C2_IRQHandler);
NETLAMP_WEAK_HANDLER(SPI1_IRQHandler);
NETLAMP_WEAK_HANDLER(SPI2_IRQHandler);
NETLAMP_WEAK_HANDLER(USART1_IRQHandler);
NETLAMP_WEAK_HANDLER(USART2_IRQHandler);
NETLAMP_WEAK_HANDLER(RNG_LPUART1_IRQHandler);
NETLAMP_WEAK_HANDLER(LCD_IRQHandler);
NETLAMP_WEAK_HANDLER(USB_IRQHandler);
#undef NETLAMP_WEAK_HANDLER

// Word 0 is the initial stack pointer, the other 47 are handler addresses (0 where reserved).
struct VectorTable {
  uint32_t* initial_sp;
  Handler entries[47];
};
static_assert(sizeof(VectorTable) == 48 * 4);

// `extern` gives the table external linkage, so tools and the back ends find it by name.
// clang-format off
[[gnu::section(".isr_vector"), gnu::used]] extern constinit const VectorTable g_pfnVectors = {
    _estack,
    {
        Reset_Handler, NMI_Handler, HardFault_Handler,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        SVC_Handler, nullptr, nullptr, PendSV_Handler, SysTick_Handler,
        // Device interrupts 0 to 31.
        WWDG_IRQHandler, PVD_IRQHandler, RTC_IRQHandler, FLASH_IRQHandler,
        RCC_CRS_IRQHandler, EXTI0_1_IRQHandler, EXTI2_3_IRQHandler, EXTI4_15_IRQHandler,
        TSC_IRQHandler, DMA1_Channel1_IRQHandler, DMA1_Channel2_3_IRQHandler,
        DMA1_Channel4_5_6_7_IRQHandler, ADC1_COMP_IRQHandler, LPTIM1_IRQHandler,
        nullptr, TIM2_IRQHandler,
        nullptr, TIM6_DAC_IRQHandler, nullptr, nullptr, TIM21_IRQHandler, nullptr,
        TIM22_IRQHandler, I2C1_IRQHandler, I2C2_IRQHandler, SPI1_IRQHandler, SPI2_IRQHandler,
        USART1_IRQHandler, USART2_IRQHandler, RNG_LPUART1_IRQHandler, LCD_IRQHandler,
        USB_IRQHandler,
    },
};
// clang-format on

}  // extern "C"

// The application's entry. Bound by its symbol name: C++ does not let a program call main.
int application_main() asm("main");

// What the C library's constructor runner does, without its start files: the pre-init table,
// then the init table, in order (the image is linked without crt0/crti/crtbegin, whose _init
// and frame set-up have nothing to do here).
static void run_constructors() {
  // cppcheck-suppress comparePointers ; one output section holds both tables, back to back
  for (const Handler* f = __preinit_array_start; f < __init_array_end; ++f) (*f)();
}

// Runs on the reset stack before any static exists. The loops stay word loops: the compiler
// must not turn them into calls of memcpy/memset.
[[noreturn, gnu::used, gnu::optimize("no-tree-loop-distribute-patterns")]] static void start_from_reset() asm(
    "netlamp_start_from_reset");
static void start_from_reset() {
  SystemInit();
  const uint32_t* src = _sidata;
  // cppcheck-suppress comparePointers ; one section's bounds, from the linker script
  for (uint32_t* dst = _sdata; dst < _edata; ++dst, ++src) *dst = *src;
  // cppcheck-suppress comparePointers ; one section's bounds, from the linker script
  for (uint32_t* dst = _sbss; dst < _ebss; ++dst) *dst = 0;
  run_constructors();
  // Called through a pointer the optimiser may not follow, so that the link-time optimisation
  // cannot merge main into the reset code: halts and the debugger name it as its own function.
  int (*entry)() = application_main;
  asm("" : "+r"(entry));
  entry();
  for (;;) {
  }
}

// Loads the stack pointer again, as a debugger's reset may enter here with any SP.
extern "C" [[gnu::naked]] void Reset_Handler() {
  asm("ldr r0, =_estack\n"
      "mov sp, r0\n"
      "bl netlamp_start_from_reset\n");
}

extern "C" void Default_Handler() {
  for (;;) {
  }
}

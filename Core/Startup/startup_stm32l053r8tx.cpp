// netlamp: vector table g_pfnVectors, Reset_Handler and Default_Handler of the STM32L053R8 image.
#include <cstdint>

#include "stm32l0xx_irqs.h"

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
#define NETLAMP_WEAK_IRQ_HANDLER(name, irq) NETLAMP_WEAK_HANDLER(name##_IRQHandler);
STM32L0XX_DEVICE_IRQS(NETLAMP_WEAK_IRQ_HANDLER)
#undef NETLAMP_WEAK_IRQ_HANDLER
#undef NETLAMP_WEAK_HANDLER

// Word 0 is the initial stack pointer, then the 15 core exceptions (Reset to SysTick) and the
// device interrupts 0 to 31, as handler addresses (0 where reserved).
struct DeviceVectors {
  Handler at[STM32L0XX_DEVICE_IRQ_COUNT];
};
struct VectorTable {
  uint32_t* initial_sp;
  Handler core[15];
  DeviceVectors device;
};
static_assert(sizeof(VectorTable) == 48 * 4);

// The device entries, from the one list of the chip's interrupts.
constexpr DeviceVectors kDeviceVectors = [] {
  DeviceVectors v{};
#define NETLAMP_VECTOR(name, irq) v.at[irq] = name##_IRQHandler;
  STM32L0XX_DEVICE_IRQS(NETLAMP_VECTOR)
#undef NETLAMP_VECTOR
  return v;
}();

// `extern` gives the table external linkage, so tools and the back ends find it by name.
// clang-format off
[[gnu::section(".isr_vector"), gnu::used]] extern constinit const VectorTable g_pfnVectors = {
    _estack,
    {
        Reset_Handler, NMI_Handler, HardFault_Handler,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        SVC_Handler, nullptr, nullptr, PendSV_Handler, SysTick_Handler,
    },
    kDeviceVectors,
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

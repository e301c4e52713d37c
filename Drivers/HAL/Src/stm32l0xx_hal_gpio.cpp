// Our HAL's GPIO: pin mode, pull, speed, output type and alternate function; the button's EXTI line.
#include "stm32l0xx_hal.h"

namespace {

// Fields of our GPIO_MODE_* encoding.
constexpr uint32_t kModeModer = 0x3U;
constexpr uint32_t kModeOpenDrain = 0x10U;
constexpr uint32_t kModeRising = 0x10000U;
constexpr uint32_t kModeFalling = 0x20000U;
constexpr uint32_t kModeInterrupt = 0x100000U;

constexpr uint32_t kModerOutput = 1U;
constexpr uint32_t kModerAf = 2U;

uint32_t exti_port_code(const GPIO_TypeDef* port) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): a port is known by its block's address
  const uintptr_t a = reinterpret_cast<uintptr_t>(port);
  if (a == GPIOH_BASE) {
    return SYSCFG_EXTI_PORT_H;
  }
  return static_cast<uint32_t>((a - GPIOA_BASE) / (GPIOB_BASE - GPIOA_BASE));
}

// Replaces field `index` of a register made of equal fields `width` bits wide, field 0 lowest:
// one read-modify-write out of line for every field written here, rather than one inlined at each.
[[gnu::noinline]] void set_field(Reg& reg, unsigned width, unsigned index, uint32_t value) {
  const unsigned shift = width * index;
  const uint32_t mask = (1U << width) - 1U;
  reg.modify(mask << shift, (value & mask) << shift);
}

// Routes EXTI line `pin` to the port and arms its edges; the NVIC line stays disabled.
void configure_exti(GPIO_TypeDef* port, unsigned pin, uint32_t mode) {
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): pin < 16 (HAL_GPIO_Init), four lines to a word
  set_field(SYSCFG->EXTICR[pin >> 2], 4, pin & 3U, exti_port_code(port));
  set_field(EXTI->RTSR, 1, pin, (mode & kModeRising) != 0U ? 1U : 0U);
  set_field(EXTI->FTSR, 1, pin, (mode & kModeFalling) != 0U ? 1U : 0U);
  set_field(EXTI->EMR, 1, pin, 0U);
  set_field(EXTI->IMR, 1, pin, (mode & kModeInterrupt) != 0U ? 1U : 0U);
}

void configure_pin(GPIO_TypeDef* port, unsigned pin, const GPIO_InitTypeDef& init) {
  const uint32_t moder = init.Mode & kModeModer;
  if (moder == kModerOutput || moder == kModerAf) {
    set_field(port->OSPEEDR, 2, pin, init.Speed);
    set_field(port->OTYPER, 1, pin, (init.Mode & kModeOpenDrain) != 0U ? 1U : 0U);
  }
  set_field(port->PUPDR, 2, pin, init.Pull);
  if (moder == kModerAf) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): pin < 16 (HAL_GPIO_Init), eight pins to a word
    set_field(port->AFR[pin >> 3], 4, pin & 7U, init.Alternate);
  }
  set_field(port->MODER, 2, pin, moder);
  if ((init.Mode & (kModeRising | kModeFalling)) != 0U) {
    configure_exti(port, pin, init.Mode);
  }
}

}  // namespace

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
  for (unsigned pin = 0; pin < 16U; ++pin) {
    if ((GPIO_Init->Pin & (1U << pin)) != 0U) {
      configure_pin(GPIOx, pin, *GPIO_Init);
    }
  }
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  GPIOx->BSRR = PinState != GPIO_PIN_RESET ? uint32_t{GPIO_Pin} : uint32_t{GPIO_Pin} << 16;
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  return (GPIOx->IDR & GPIO_Pin) != 0U ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

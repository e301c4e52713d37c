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
  const uintptr_t a = reinterpret_cast<uintptr_t>(port);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): a port is known by its block's address
  if (a == GPIOH_BASE) {
    return SYSCFG_EXTI_PORT_H;
  }
  return static_cast<uint32_t>((a - GPIOA_BASE) / (GPIOB_BASE - GPIOA_BASE));
}

void set_bit(Reg& reg, uint32_t bit, bool on) {
  if (on) {
    reg.set(bit);
  } else {
    reg.clear(bit);
  }
}

// Routes EXTI line `pin` to the port and arms its edges; the NVIC line stays disabled.
void configure_exti(GPIO_TypeDef* port, unsigned pin, uint32_t mode) {
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  const unsigned shift = 4U * (pin & 3U);
  SYSCFG->EXTICR[pin >> 2].modify(0xFU << shift, exti_port_code(port) << shift);  // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index): pin < 16 (HAL_GPIO_Init), four lines to a word
  const uint32_t line = 1U << pin;
  set_bit(EXTI->RTSR, line, (mode & kModeRising) != 0U);
  set_bit(EXTI->FTSR, line, (mode & kModeFalling) != 0U);
  EXTI->EMR.clear(line);
  set_bit(EXTI->IMR, line, (mode & kModeInterrupt) != 0U);
}

void configure_pin(GPIO_TypeDef* port, unsigned pin, const GPIO_InitTypeDef& init) {
  const uint32_t moder = init.Mode & kModeModer;
  const unsigned shift2 = 2U * pin;
  if (moder == kModerOutput || moder == kModerAf) {
    port->OSPEEDR.modify(0x3U << shift2, (init.Speed & 0x3U) << shift2);
    port->OTYPER.modify(1U << pin, ((init.Mode & kModeOpenDrain) != 0U ? 1U : 0U) << pin);
  }
  port->PUPDR.modify(0x3U << shift2, (init.Pull & 0x3U) << shift2);
  if (moder == kModerAf) {
    const unsigned shift4 = 4U * (pin & 7U);
    port->AFR[pin >> 3].modify(0xFU << shift4, (init.Alternate & 0xFU) << shift4);  // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index): pin < 16 (HAL_GPIO_Init), eight pins to a word
  }
  port->MODER.modify(0x3U << shift2, moder << shift2);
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

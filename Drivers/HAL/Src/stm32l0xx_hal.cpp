// Our HAL's core: start-up, the 1 ms time base on SysTick, busy-wait pauses and exception priorities.
#include "stm32l0xx_hal.h"

volatile uint32_t uwTick;
uint32_t uwTickPrio = 1U << __NVIC_PRIO_BITS;  // no valid priority until the tick is started
uint8_t uwTickFreq = HAL_TICK_FREQ_1KHZ;

namespace {

constexpr uint32_t kFlashAccessBits = (PREFETCH_ENABLE != 0U ? FLASH_ACR_PRFTEN : 0U) |
                                      (PREREAD_ENABLE != 0U ? FLASH_ACR_PRE_READ : 0U) |
                                      (BUFFER_CACHE_DISABLE != 0U ? FLASH_ACR_DISAB_BUF : 0U);

constexpr uint32_t kPriorityLevels = 1U << __NVIC_PRIO_BITS;

// Replaces one priority byte of a register that holds four of them.
void set_priority_byte(Reg& reg, unsigned index, uint32_t priority) {
  const unsigned shift = 8U * (index & 3U);
  const uint32_t value = (priority << (8U - __NVIC_PRIO_BITS)) & 0xFFU;
  reg.modify(0xFFU << shift, value << shift);
}

}  // namespace

HAL_StatusTypeDef HAL_Init(void) {
  FLASH->ACR.set(kFlashAccessBits);
  HAL_InitTick(TICK_INT_PRIORITY);
  HAL_MspInit();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  if (TickPriority >= kPriorityLevels) {
    return HAL_ERROR;
  }
  const uint32_t reload = SystemCoreClock / (1000U / uwTickFreq) - 1U;
  if (reload > SysTick_LOAD_RELOAD) {
    return HAL_ERROR;
  }
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0U);
  SysTick->LOAD = reload;
  SysTick->VAL = 0U;
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  uwTickPrio = TickPriority;
  return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + uwTickFreq; }

// A read of the counter, also outside any wait (a time-out's start, a deadline's check): a plain
// poll, which lets a little virtual time pass on the host.
uint32_t HAL_GetTick(void) {
  hal::poll();
  return uwTick;
}

// The added tick makes the pause at least Delay full milliseconds when it starts just before a
// tick. Its loop is the one pure wait on the tick, and says so to the host (hal::tick_poll).
void HAL_Delay(uint32_t Delay) {
  const uint32_t tickstart = HAL_GetTick();
  uint32_t wait = Delay;
  if (wait < HAL_MAX_DELAY) {
    wait += uwTickFreq;
  }
  while ((uwTick - tickstart) < wait) {
    hal::tick_poll();
  }
}

// The M0+ has no priority grouping: SubPriority has no meaning. NMI and hard fault are fixed.
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  (void)SubPriority;
  if (IRQn >= 0) {
    const unsigned irq = static_cast<unsigned>(IRQn);
    // Device lines are 0..31 (IRQn_Type), four to a word
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
    set_priority_byte(NVIC->IPR[irq >> 2], irq, PreemptPriority);
    return;
  }
  const unsigned exception = static_cast<unsigned>(static_cast<int>(IRQn) + 16);
  if (exception >= 12U) {
    set_priority_byte(SCB->SHPR3, exception, PreemptPriority);
  } else if (exception >= 8U) {
    set_priority_byte(SCB->SHPR2, exception, PreemptPriority);
  }
}

// Device interrupts only; ISER ignores zero bits, so no read-modify-write.
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (IRQn >= 0) {
    NVIC->ISER = 1U << static_cast<unsigned>(IRQn);
  }
}

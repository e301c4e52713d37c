// Our HAL's UART: set-up from the kernel clock, blocking transmit and receive with one time-out
// per call, and an optional receive ring that the UART's interrupt fills.
#include <atomic>

#include "stm32l0xx_hal.h"

namespace {

constexpr uint32_t kCr1FrameBits =
    USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE | USART_CR1_OVER8;
constexpr uint32_t kCr3FlowBits = USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_ONEBIT;

// The USART's kernel clock as CCIPR selects it: its bus clock, SYSCLK, HSI16 or LSE.
uint32_t kernel_clock_hz(const USART_TypeDef* usart) {
  const bool is_usart1 = usart == USART1;
  // Both selections are 2-bit fields of CCIPR.
  static_assert(RCC_CCIPR_USART1SEL >> RCC_CCIPR_USART1SEL_Pos == 3U &&
                RCC_CCIPR_USART2SEL >> RCC_CCIPR_USART2SEL_Pos == 3U);
  const uint32_t sel = (RCC->CCIPR >> (is_usart1 ? RCC_CCIPR_USART1SEL_Pos : RCC_CCIPR_USART2SEL_Pos)) & 3U;
  switch (sel) {
    case RCC_USARTSEL_SYSCLK: return HAL_RCC_GetSysClockFreq();
    case RCC_USARTSEL_HSI: return (RCC->CR & RCC_CR_HSIDIVF) != 0U ? HSI_VALUE / 4U : HSI_VALUE;
    case RCC_USARTSEL_LSE: return LSE_VALUE;
    default: return is_usart1 ? HAL_RCC_GetPCLK2Freq() : HAL_RCC_GetPCLK1Freq();
  }
}

// Frame format and baud divisor. Only 16-times oversampling and no advanced features are supported.
HAL_StatusTypeDef set_config(UART_HandleTypeDef* huart) {
  USART_TypeDef* usart = huart->Instance;
  const UART_InitTypeDef& init = huart->Init;
  if (init.OverSampling != UART_OVERSAMPLING_16 || init.BaudRate == 0U ||
      huart->AdvancedInit.AdvFeatureInit != UART_ADVFEATURE_NO_INIT) {
    return HAL_ERROR;
  }
  usart->CR1.modify(kCr1FrameBits, (init.WordLength | init.Parity | init.Mode | init.OverSampling) & kCr1FrameBits);
  usart->CR2.modify(USART_CR2_STOP, init.StopBits & USART_CR2_STOP);
  usart->CR3.modify(kCr3FlowBits, (init.HwFlowCtl | init.OneBitSampling) & kCr3FlowBits);
  const uint32_t brr = (kernel_clock_hz(usart) + init.BaudRate / 2U) / init.BaudRate;
  if (brr < USART_BRR_MIN || brr > USART_BRR_MAX) {
    return HAL_ERROR;
  }
  usart->BRR = brr;
  return HAL_OK;
}

// Sleeps until the next interrupt unless a character is already waiting. Masked around the test:
// WFI also wakes on an interrupt that became pending after the test, which is then taken when
// the mask is lifted, so none is slept through.
void sleep_until_received(const UART_RxRingTypeDef* ring) {
  __disable_irq();
  if (ring->Head == ring->Tail) {
    __WFI();
  }
  __enable_irq();
}

// Waits for `flag` in ISR against the call's one start tick. While it has to loop with a finite
// time-out and the receiver on, a pending overrun ends the wait: it is cleared and recorded. A
// handle with a receive ring leaves the receiver, and its overruns, to the interrupt: there a
// wait for RXNE waits for the ring's next character instead, asleep between interrupts, and the
// characters the ring lost since the last early end play the UART's pending overrun (the first
// wait that finds the ring empty ends the call at once, with a finite time-out).
HAL_StatusTypeDef wait_flag(UART_HandleTypeDef* huart, uint32_t flag, uint32_t tickstart, uint32_t timeout) {
  USART_TypeDef* usart = huart->Instance;
  UART_RxRingTypeDef* const ring = flag == USART_ISR_RXNE ? huart->RxRing : nullptr;
  while (ring != nullptr ? ring->Head == ring->Tail : (usart->ISR & flag) == 0U) {
    if (timeout != HAL_MAX_DELAY) {
      if (timeout == 0U || (HAL_GetTick() - tickstart) > timeout) {
        return HAL_TIMEOUT;
      }
      if (ring != nullptr) {
        const uint32_t overflows = ring->Overflows;
        if (overflows != ring->OverflowsSeen) {
          ring->OverflowsSeen = overflows;
          huart->ErrorCode = huart->ErrorCode | HAL_UART_ERROR_ORE;
          return HAL_TIMEOUT;
        }
      } else if (huart->RxRing == nullptr && (usart->CR1 & USART_CR1_RE) != 0U && (usart->ISR & USART_ISR_ORE) != 0U) {
        usart->ICR = USART_ICR_ORECF;
        huart->RxState = HAL_UART_STATE_READY;
        huart->ErrorCode = huart->ErrorCode | HAL_UART_ERROR_ORE;
        return HAL_TIMEOUT;
      }
    }
    if (ring != nullptr) {
      sleep_until_received(ring);
    }
  }
  return HAL_OK;
}

// After UE is set, TEACK and REACK follow TE and RE.
HAL_StatusTypeDef check_idle(UART_HandleTypeDef* huart) {
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  const uint32_t tickstart = HAL_GetTick();
  const uint32_t cr1 = huart->Instance->CR1;
  HAL_StatusTypeDef status = HAL_OK;
  if ((cr1 & USART_CR1_TE) != 0U) {
    status = wait_flag(huart, USART_ISR_TEACK, tickstart, HAL_UART_TIMEOUT_VALUE);
  }
  if (status == HAL_OK && (cr1 & USART_CR1_RE) != 0U) {
    status = wait_flag(huart, USART_ISR_REACK, tickstart, HAL_UART_TIMEOUT_VALUE);
  }
  huart->gState = HAL_UART_STATE_READY;
  huart->RxState = HAL_UART_STATE_READY;
  return status;
}

}  // namespace

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  if (huart == nullptr) {
    return HAL_ERROR;
  }
  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    HAL_UART_MspInit(huart);
  }
  huart->gState = HAL_UART_STATE_BUSY;
  USART_TypeDef* usart = huart->Instance;
  usart->CR1.clear(USART_CR1_UE);
  if (set_config(huart) != HAL_OK) {
    huart->gState = HAL_UART_STATE_READY;
    return HAL_ERROR;
  }
  usart->CR2.clear(USART_CR2_LINEN | USART_CR2_CLKEN);
  usart->CR3.clear(USART_CR3_SCEN | USART_CR3_HDSEL | USART_CR3_IREN);
  usart->CR1.set(USART_CR1_UE);
  return check_idle(huart);
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  if (huart->gState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0U) {
    return HAL_ERROR;
  }
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  const uint32_t tickstart = HAL_GetTick();
  HAL_StatusTypeDef status = HAL_OK;
  for (uint16_t i = 0; i < Size && status == HAL_OK; ++i) {
    status = wait_flag(huart, USART_ISR_TXE, tickstart, Timeout);
    if (status == HAL_OK) {
      huart->Instance->TDR = pData[i];
    }
  }
  if (status == HAL_OK) {
    status = wait_flag(huart, USART_ISR_TC, tickstart, Timeout);
  }
  huart->gState = HAL_UART_STATE_READY;
  return status;
}

HAL_StatusTypeDef HAL_UART_Receive(UART_HandleTypeDef* huart, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  if (huart->RxState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0U) {
    return HAL_ERROR;
  }
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  // Characters in arrival order from pData's start, one time-out for the whole call, an early end
  // once Size are stored; from the ring when the handle has one, else from the UART.
  UART_RxRingTypeDef* const ring = huart->RxRing;
  const uint32_t tickstart = HAL_GetTick();
  HAL_StatusTypeDef status = HAL_OK;
  for (uint16_t i = 0; i < Size; ++i) {
    status = wait_flag(huart, USART_ISR_RXNE, tickstart, Timeout);
    if (status != HAL_OK) {
      break;
    }
    if (ring != nullptr) {
      const uint32_t tail = ring->Tail;
      std::atomic_signal_fence(std::memory_order_acquire);  // the byte is read after Head says it is there
      pData[i] = ring->Buffer[tail & (ring->Size - 1U)];
      ring->Tail = tail + 1U;
    } else {
      pData[i] = static_cast<uint8_t>(huart->Instance->RDR & 0xFFU);
    }
  }
  huart->RxState = HAL_UART_STATE_READY;
  return status;
}

HAL_StatusTypeDef HAL_UART_StartRxRing(UART_HandleTypeDef* huart, UART_RxRingTypeDef* ring, uint8_t* buffer,
                                       uint32_t size) {
  if (huart == nullptr || ring == nullptr || buffer == nullptr || size == 0U || (size & (size - 1U)) != 0U) {
    return HAL_ERROR;
  }
  ring->Overflows = 0U;
  ring->Head = 0U;
  ring->Tail = 0U;
  ring->OverflowsSeen = 0U;
  ring->Size = size;
  ring->Buffer = buffer;
  huart->RxRing = ring;
  huart->Instance->CR1.set(USART_CR1_RXNEIE);  // a character already waiting raises it at once
  return HAL_OK;
}

// The receive interrupt: an overrun is cleared (else it would raise the interrupt for ever) and
// counted, then the waiting character goes into the ring, or is counted lost when the ring is full.
void HAL_UART_IRQHandler(UART_HandleTypeDef* huart) {
  USART_TypeDef* usart = huart->Instance;
  UART_RxRingTypeDef* ring = huart->RxRing;
  if (ring == nullptr) {  // no ring to fill: the interrupt is not ours to serve
    usart->CR1.clear(USART_CR1_RXNEIE);
    return;
  }
  const uint32_t isr = usart->ISR;
  if ((isr & USART_ISR_ORE) != 0U) {
    usart->ICR = USART_ICR_ORECF;
    ring->Overflows = ring->Overflows + 1U;
  }
  if ((isr & USART_ISR_RXNE) == 0U) {
    return;
  }
  const uint8_t byte = static_cast<uint8_t>(usart->RDR & 0xFFU);
  const uint32_t head = ring->Head;
  if (head - ring->Tail >= ring->Size) {
    ring->Overflows = ring->Overflows + 1U;
    return;
  }
  ring->Buffer[head & (ring->Size - 1U)] = byte;
  std::atomic_signal_fence(std::memory_order_release);  // the byte is in before Head says so
  ring->Head = head + 1U;
}

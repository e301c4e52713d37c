// Our HAL's polled UART: set-up from the kernel clock, and blocking transmit and receive with one time-out per call.
#include "stm32l0xx_hal.h"

namespace {

constexpr uint32_t kCr1FrameBits = USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE |
                                   USART_CR1_OVER8;
constexpr uint32_t kCr3FlowBits = USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_ONEBIT;

// The USART's kernel clock as CCIPR selects it: its bus clock, SYSCLK, HSI16 or LSE.
uint32_t kernel_clock_hz(const USART_TypeDef* usart) {
  const bool is_usart1 = usart == USART1;
  const uint32_t ccipr = RCC->CCIPR;
  const uint32_t sel = is_usart1 ? (ccipr & RCC_CCIPR_USART1SEL) >> RCC_CCIPR_USART1SEL_Pos
                                 : (ccipr & RCC_CCIPR_USART2SEL) >> RCC_CCIPR_USART2SEL_Pos;
  switch (sel) {
    case RCC_USARTSEL_SYSCLK:
      return HAL_RCC_GetSysClockFreq();
    case RCC_USARTSEL_HSI:
      return (RCC->CR & RCC_CR_HSIDIVF) != 0U ? HSI_VALUE / 4U : HSI_VALUE;
    case RCC_USARTSEL_LSE:
      return LSE_VALUE;
    default:
      return is_usart1 ? HAL_RCC_GetPCLK2Freq() : HAL_RCC_GetPCLK1Freq();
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

// Waits for `flag` in ISR against the call's one start tick. While it has to loop with a finite
// time-out and the receiver on, a pending overrun ends the wait: it is cleared and recorded.
HAL_StatusTypeDef wait_flag(UART_HandleTypeDef* huart, uint32_t flag, uint32_t tickstart, uint32_t timeout) {
  USART_TypeDef* usart = huart->Instance;
  while ((usart->ISR & flag) == 0U) {
    if (timeout == HAL_MAX_DELAY) {
      continue;
    }
    if (timeout == 0U || (HAL_GetTick() - tickstart) > timeout) {
      return HAL_TIMEOUT;
    }
    if ((usart->CR1 & USART_CR1_RE) != 0U && (usart->ISR & USART_ISR_ORE) != 0U) {
      usart->ICR = USART_ICR_ORECF;
      huart->RxState = HAL_UART_STATE_READY;
      huart->ErrorCode = huart->ErrorCode | HAL_UART_ERROR_ORE;
      return HAL_TIMEOUT;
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

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size,
                                    uint32_t Timeout) {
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
  const uint32_t tickstart = HAL_GetTick();
  HAL_StatusTypeDef status = HAL_OK;
  for (uint16_t i = 0; i < Size && status == HAL_OK; ++i) {
    status = wait_flag(huart, USART_ISR_RXNE, tickstart, Timeout);
    if (status == HAL_OK) {
      pData[i] = static_cast<uint8_t>(huart->Instance->RDR & 0xFFU);
    }
  }
  huart->RxState = HAL_UART_STATE_READY;
  return status;
}

// Our HAL's clock control: HSI start, system-clock switch, bus dividers, USART kernel clocks, voltage range.
#include "stm32l0xx_hal.h"

namespace {

constexpr uint8_t kAhbShift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
constexpr uint8_t kApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
constexpr uint8_t kPllMul[9] = {3, 4, 6, 8, 12, 16, 24, 32, 48};
constexpr uint32_t kMsiRange0Hz = 65536U;  // range n runs at 65.536 kHz << n

// The ready flag each system-clock source must show before SW may select it.
constexpr uint32_t kSourceReady[4] = {RCC_CR_MSIRDY, RCC_CR_HSIRDY, RCC_CR_HSERDY, RCC_CR_PLLRDY};

// Waits until (reg & mask) == want; gives up once more than `timeout` ticks have passed.
HAL_StatusTypeDef wait_bits(const Reg& reg, uint32_t mask, uint32_t want, uint32_t timeout) {
  const uint32_t tickstart = HAL_GetTick();
  while ((reg.read() & mask) != want) {
    if ((HAL_GetTick() - tickstart) > timeout) {
      return HAL_TIMEOUT;
    }
  }
  return HAL_OK;
}

// One copy for the system clock and for the PLL input.
[[gnu::noinline]] uint32_t hsi_hz() { return (RCC->CR & RCC_CR_HSIDIVF) != 0U ? HSI_VALUE / 4U : HSI_VALUE; }

uint32_t pll_hz() {
  const uint32_t cfgr = RCC->CFGR;
  const uint32_t source = (cfgr & RCC_CFGR_PLLSRC) != 0U ? HSE_VALUE : hsi_hz();
  const uint32_t mul_field = (cfgr & RCC_CFGR_PLLMUL) >> 18;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): checked against the table's size
  const uint32_t mul = mul_field < sizeof(kPllMul) ? kPllMul[mul_field] : 0U;
  const uint32_t div = ((cfgr & RCC_CFGR_PLLDIV) >> 22) + 1U;  // 00 is reserved
  return source * mul / div;
}

HAL_StatusTypeDef hsi_config(const RCC_OscInitTypeDef& osc) {
  const bool hsi_is_sysclk = (RCC->CFGR & RCC_CFGR_SWS) == RCC_CFGR_SWS_HSI;
  if (osc.HSIState == RCC_HSI_OFF) {
    if (hsi_is_sysclk) {
      return HAL_ERROR;
    }
    RCC->CR.clear(RCC_CR_HSION);
    return wait_bits(RCC->CR, RCC_CR_HSIRDY, 0U, HSI_TIMEOUT_VALUE);
  }
  // RCC_HSI_ON and RCC_HSI_DIV4 are the HSION and HSIDIVEN bits in place.
  RCC->CR.modify(RCC_CR_HSION | RCC_CR_HSIDIVEN, osc.HSIState & (RCC_CR_HSION | RCC_CR_HSIDIVEN));
  const HAL_StatusTypeDef status = wait_bits(RCC->CR, RCC_CR_HSIRDY, RCC_CR_HSIRDY, HSI_TIMEOUT_VALUE);
  if (status != HAL_OK) {
    return status;
  }
  RCC->ICSCR.modify(RCC_ICSCR_HSITRIM, (osc.HSICalibrationValue << RCC_ICSCR_HSITRIM_Pos) & RCC_ICSCR_HSITRIM);
  return HAL_OK;
}

HAL_StatusTypeDef set_flash_latency(uint32_t latency) {
  FLASH->ACR.modify(FLASH_ACR_LATENCY, latency & FLASH_ACR_LATENCY);
  return (FLASH->ACR & FLASH_ACR_LATENCY) == (latency & FLASH_ACR_LATENCY) ? HAL_OK : HAL_ERROR;
}

HAL_StatusTypeDef switch_sysclk(uint32_t source) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): source <= 3, checked first
  if (source > RCC_SYSCLKSOURCE_PLLCLK || (RCC->CR & kSourceReady[source]) == 0U) {
    return HAL_ERROR;
  }
  RCC->CFGR.modify(RCC_CFGR_SW, source);
  return wait_bits(RCC->CFGR, RCC_CFGR_SWS, source << RCC_CFGR_SWS_Pos, CLOCKSWITCH_TIMEOUT_VALUE);
}

// NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): a 4-bit field, 16 entries
uint32_t hclk_hz() { return HAL_RCC_GetSysClockFreq() >> kAhbShift[(RCC->CFGR & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos]; }

}  // namespace

// Only the HSI is supported; asking for another oscillator or for the PLL is refused.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr || (RCC_OscInitStruct->OscillatorType & ~RCC_OSCILLATORTYPE_HSI) != 0U ||
      RCC_OscInitStruct->PLL.PLLState != RCC_PLL_NONE) {
    return HAL_ERROR;
  }
  if ((RCC_OscInitStruct->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0U) {
    return hsi_config(*RCC_OscInitStruct);
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr || FLatency > FLASH_LATENCY_1) {
    return HAL_ERROR;
  }
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
  // More wait states before the clock gets faster, fewer only after it got slower.
  if (FLatency > (FLASH->ACR & FLASH_ACR_LATENCY) && set_flash_latency(FLatency) != HAL_OK) {
    return HAL_ERROR;
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_HCLK) != 0U) {
    RCC->CFGR.modify(RCC_CFGR_HPRE, clk.AHBCLKDivider & RCC_CFGR_HPRE);
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0U) {
    const HAL_StatusTypeDef status = switch_sysclk(clk.SYSCLKSource);
    if (status != HAL_OK) {
      return status;
    }
  }
  if (FLatency < (FLASH->ACR & FLASH_ACR_LATENCY) && set_flash_latency(FLatency) != HAL_OK) {
    return HAL_ERROR;
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0U) {
    RCC->CFGR.modify(RCC_CFGR_PPRE1, clk.APB1CLKDivider & RCC_CFGR_PPRE1);
  }
  if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0U) {
    RCC->CFGR.modify(RCC_CFGR_PPRE2, (clk.APB2CLKDivider << 3) & RCC_CFGR_PPRE2);
  }
  SystemCoreClock = hclk_hz();
  return HAL_InitTick(uwTickPrio);
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit) {
  if (PeriphClkInit == nullptr) {
    return HAL_ERROR;
  }
  if ((PeriphClkInit->PeriphClockSelection & RCC_PERIPHCLK_USART1) != 0U) {
    RCC->CCIPR.modify(RCC_CCIPR_USART1SEL, PeriphClkInit->Usart1ClockSelection & RCC_CCIPR_USART1SEL);
  }
  if ((PeriphClkInit->PeriphClockSelection & RCC_PERIPHCLK_USART2) != 0U) {
    RCC->CCIPR.modify(RCC_CCIPR_USART2SEL, PeriphClkInit->Usart2ClockSelection & RCC_CCIPR_USART2SEL);
  }
  return HAL_OK;
}

uint32_t HAL_RCC_GetSysClockFreq(void) {
  switch ((RCC->CFGR & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos) {
    case RCC_SYSCLKSOURCE_HSI: return hsi_hz();
    case RCC_SYSCLKSOURCE_HSE: return HSE_VALUE;
    case RCC_SYSCLKSOURCE_PLLCLK: return pll_hz();
    default: return kMsiRange0Hz << ((RCC->ICSCR & RCC_ICSCR_MSIRANGE) >> RCC_ICSCR_MSIRANGE_Pos);
  }
}

uint32_t HAL_RCC_GetPCLK1Freq(void) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): a 3-bit field, 8 entries
  return SystemCoreClock >> kApbShift[(RCC->CFGR & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos];
}

uint32_t HAL_RCC_GetPCLK2Freq(void) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): a 3-bit field, 8 entries
  return SystemCoreClock >> kApbShift[(RCC->CFGR & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_Pos];
}

void HAL_PWREx_ControlVoltageScaling(uint32_t VoltageScaling) {
  PWR->CR.modify(PWR_CR_VOS, VoltageScaling & PWR_CR_VOS);
}

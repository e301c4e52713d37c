// Our HAL's polled SPI master: set-up with the peripheral disabled, and a blocking transmit of 8- or 16-bit frames.
#include "stm32l0xx_hal.h"

namespace {

constexpr uint32_t kCr1InitBits = SPI_CR1_MSTR | SPI_CR1_SSI | SPI_CR1_BIDIMODE | SPI_CR1_RXONLY | SPI_CR1_DFF |
                                  SPI_CR1_CPOL | SPI_CR1_CPHA | SPI_CR1_SSM | SPI_CR1_BR | SPI_CR1_LSBFIRST |
                                  SPI_CR1_CRCEN;

bool timed_out(uint32_t tickstart, uint32_t timeout) {
  return timeout != HAL_MAX_DELAY && (timeout == 0U || (HAL_GetTick() - tickstart) > timeout);
}

// Waits until (SR & mask) == want against the call's one start tick.
HAL_StatusTypeDef wait_sr(const SPI_TypeDef* spi, uint32_t mask, uint32_t want, uint32_t tickstart, uint32_t timeout) {
  while ((spi->SR & mask) != want) {
    if (timed_out(tickstart, timeout)) {
      return HAL_TIMEOUT;
    }
  }
  return HAL_OK;
}

// Each frame goes into DR as soon as TXE shows the transmit buffer free, in one loop with no call
// in it: at 4 MHz a 16-bit frame lasts 64 core cycles, an 8-bit one 32, and the next must be
// waiting before the last bit of the one before leaves, or the wire idles. The clock is read
// only while the buffer is full and a time-out applies.
template <typename Frame>
HAL_StatusTypeDef send_frames(SPI_TypeDef* spi, const Frame* p, uint16_t count, uint32_t tickstart, uint32_t timeout) {
  const Frame* const end = p + count;
  while (p != end) {
    if ((spi->SR & SPI_SR_TXE) != 0U) {
      spi->DR = *p++;
    } else if (timed_out(tickstart, timeout)) {
      return HAL_TIMEOUT;
    }
  }
  return HAL_OK;
}

}  // namespace

HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi) {
  if (hspi == nullptr) {
    return HAL_ERROR;
  }
  if (hspi->State == HAL_SPI_STATE_RESET) {
    hspi->Lock = HAL_UNLOCKED;
    HAL_SPI_MspInit(hspi);
  }
  hspi->State = HAL_SPI_STATE_BUSY;
  SPI_TypeDef* spi = hspi->Instance;
  const SPI_InitTypeDef& init = hspi->Init;
  spi->CR1.clear(SPI_CR1_SPE);
  spi->CR1 = (init.Mode | init.Direction | init.DataSize | init.CLKPolarity | init.CLKPhase | (init.NSS & SPI_CR1_SSM) |
              init.BaudRatePrescaler | init.FirstBit | init.CRCCalculation) &
             kCr1InitBits;
  spi->CR2 = ((init.NSS >> 16) & SPI_CR2_SSOE) | (init.TIMode & SPI_CR2_FRF);
  if (init.CRCCalculation == SPI_CRCCALCULATION_ENABLE) {
    spi->CRCPR = init.CRCPolynomial;
  }
  hspi->ErrorCode = HAL_SPI_ERROR_NONE;
  hspi->State = HAL_SPI_STATE_READY;
  return HAL_OK;
}

// Full duplex: every frame sent also receives one, which nobody reads, so RXNE and OVR are left
// set; they are cleared at the end. Returns once BSY is clear, so the lines may change at once.
HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef* hspi, const uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  if (hspi->State != HAL_SPI_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0U) {
    return HAL_ERROR;
  }
  hspi->State = HAL_SPI_STATE_BUSY_TX;
  const uint32_t tickstart = Timeout == HAL_MAX_DELAY ? 0U : HAL_GetTick();
  SPI_TypeDef* spi = hspi->Instance;
  if ((spi->CR1 & SPI_CR1_SPE) == 0U) {
    spi->CR1.set(SPI_CR1_SPE);
  }
  // 16-bit frames are the caller's 16-bit values, halfword-aligned, in the processor's own order.
  HAL_StatusTypeDef status =
      hspi->Init.DataSize == SPI_DATASIZE_8BIT
          ? send_frames(spi, pData, Size, tickstart, Timeout)
          // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): 16-bit frames are halfwords, as said above
          : send_frames(spi, reinterpret_cast<const uint16_t*>(pData), Size, tickstart, Timeout);
  hspi->ErrorCode = HAL_SPI_ERROR_NONE;
  // The last frame is out once the transmit buffer is empty and the shift register idle.
  if (status == HAL_OK) {
    status = wait_sr(spi, SPI_SR_TXE | SPI_SR_BSY, SPI_SR_TXE, tickstart, Timeout);
  }
  (void)spi->DR.read();
  (void)spi->SR.read();
  hspi->State = HAL_SPI_STATE_READY;
  return status;
}

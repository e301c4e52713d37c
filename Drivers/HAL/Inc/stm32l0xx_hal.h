// Our HAL layer for the STM32L053: the operations, handles and constants the firmware uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stm32l0xx.h"
#include "stm32l0xx_hal_conf.h"
#include "system_stm32l0xx.h"

extern "C" {

typedef enum { HAL_OK = 0x00, HAL_ERROR = 0x01, HAL_BUSY = 0x02, HAL_TIMEOUT = 0x03 } HAL_StatusTypeDef;
typedef enum { HAL_UNLOCKED = 0x00, HAL_LOCKED = 0x01 } HAL_LockTypeDef;

#define HAL_MAX_DELAY 0xFFFFFFFFU

// ---- Time base -----------------------------------------------------------------------------
typedef enum { HAL_TICK_FREQ_1KHZ = 1U } HAL_TickFreqTypeDef;
extern volatile uint32_t uwTick;
extern uint32_t uwTickPrio;
extern uint8_t uwTickFreq;

HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
void HAL_Delay(uint32_t Delay);
void HAL_MspInit(void);

// ---- GPIO ----------------------------------------------------------------------------------
typedef enum { GPIO_PIN_RESET = 0U, GPIO_PIN_SET } GPIO_PinState;

typedef struct {
  uint32_t Pin;
  uint32_t Mode;
  uint32_t Pull;
  uint32_t Speed;
  uint32_t Alternate;
} GPIO_InitTypeDef;

#define GPIO_PIN_0 ((uint16_t)0x0001)
#define GPIO_PIN_1 ((uint16_t)0x0002)
#define GPIO_PIN_2 ((uint16_t)0x0004)
#define GPIO_PIN_3 ((uint16_t)0x0008)
#define GPIO_PIN_4 ((uint16_t)0x0010)
#define GPIO_PIN_5 ((uint16_t)0x0020)
#define GPIO_PIN_6 ((uint16_t)0x0040)
#define GPIO_PIN_7 ((uint16_t)0x0080)
#define GPIO_PIN_8 ((uint16_t)0x0100)
#define GPIO_PIN_9 ((uint16_t)0x0200)
#define GPIO_PIN_10 ((uint16_t)0x0400)
#define GPIO_PIN_11 ((uint16_t)0x0800)
#define GPIO_PIN_12 ((uint16_t)0x1000)
#define GPIO_PIN_13 ((uint16_t)0x2000)
#define GPIO_PIN_14 ((uint16_t)0x4000)
#define GPIO_PIN_15 ((uint16_t)0x8000)

// Mode encoding (ours): bits 1:0 the MODER value, bit 4 open drain, bits 17:16 EXTI edges,
// bit 20 interrupt mode.
#define GPIO_MODE_INPUT 0x00000000U
#define GPIO_MODE_OUTPUT_PP 0x00000001U
#define GPIO_MODE_OUTPUT_OD 0x00000011U
#define GPIO_MODE_AF_PP 0x00000002U
#define GPIO_MODE_AF_OD 0x00000012U
#define GPIO_MODE_ANALOG 0x00000003U
#define GPIO_MODE_IT_RISING 0x00110000U
#define GPIO_MODE_IT_FALLING 0x00120000U
#define GPIO_MODE_IT_RISING_FALLING 0x00130000U

#define GPIO_NOPULL 0x00000000U
#define GPIO_PULLUP 0x00000001U
#define GPIO_PULLDOWN 0x00000002U

#define GPIO_SPEED_FREQ_LOW 0x00000000U
#define GPIO_SPEED_FREQ_MEDIUM 0x00000001U
#define GPIO_SPEED_FREQ_HIGH 0x00000002U
#define GPIO_SPEED_FREQ_VERY_HIGH 0x00000003U

#define GPIO_AF0_SPI1 0x00U
#define GPIO_AF4_USART1 0x04U
#define GPIO_AF4_USART2 0x04U

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);

// ---- RCC -----------------------------------------------------------------------------------
typedef struct {
  uint32_t PLLState;
  uint32_t PLLSource;
  uint32_t PLLMUL;
  uint32_t PLLDIV;
} RCC_PLLInitTypeDef;

typedef struct {
  uint32_t OscillatorType;
  uint32_t HSEState;
  uint32_t LSEState;
  uint32_t HSIState;
  uint32_t HSICalibrationValue;
  uint32_t LSIState;
  uint32_t MSIState;
  uint32_t MSICalibrationValue;
  uint32_t MSIClockRange;
  RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
  uint32_t ClockType;
  uint32_t SYSCLKSource;
  uint32_t AHBCLKDivider;
  uint32_t APB1CLKDivider;
  uint32_t APB2CLKDivider;
} RCC_ClkInitTypeDef;

typedef struct {
  uint32_t PeriphClockSelection;
  uint32_t Usart1ClockSelection;
  uint32_t Usart2ClockSelection;
} RCC_PeriphCLKInitTypeDef;

#define RCC_OSCILLATORTYPE_NONE 0x00000000U
#define RCC_OSCILLATORTYPE_HSE 0x00000001U
#define RCC_OSCILLATORTYPE_HSI 0x00000002U
#define RCC_OSCILLATORTYPE_LSE 0x00000004U
#define RCC_OSCILLATORTYPE_LSI 0x00000008U
#define RCC_OSCILLATORTYPE_MSI 0x00000010U

#define RCC_HSI_OFF 0x00000000U
#define RCC_HSI_ON 0x00000001U
#define RCC_HSI_DIV4 0x00000009U
#define RCC_HSICALIBRATION_DEFAULT 16U

#define RCC_PLL_NONE 0x00000000U
#define RCC_PLL_OFF 0x00000001U
#define RCC_PLL_ON 0x00000002U

#define RCC_CLOCKTYPE_SYSCLK 0x00000001U
#define RCC_CLOCKTYPE_HCLK 0x00000002U
#define RCC_CLOCKTYPE_PCLK1 0x00000004U
#define RCC_CLOCKTYPE_PCLK2 0x00000008U

#define RCC_SYSCLKSOURCE_MSI 0x00000000U
#define RCC_SYSCLKSOURCE_HSI 0x00000001U
#define RCC_SYSCLKSOURCE_HSE 0x00000002U
#define RCC_SYSCLKSOURCE_PLLCLK 0x00000003U

// AHB divider: the HPRE bits in place in CFGR.
#define RCC_SYSCLK_DIV1 0x00000000U
#define RCC_SYSCLK_DIV2 0x00000080U
#define RCC_SYSCLK_DIV4 0x00000090U
#define RCC_SYSCLK_DIV8 0x000000A0U
#define RCC_SYSCLK_DIV16 0x000000B0U
// APB dividers: the PPRE1 bits in place in CFGR (for APB2 the HAL shifts them to PPRE2).
#define RCC_HCLK_DIV1 0x00000000U
#define RCC_HCLK_DIV2 0x00000400U
#define RCC_HCLK_DIV4 0x00000500U
#define RCC_HCLK_DIV8 0x00000600U
#define RCC_HCLK_DIV16 0x00000700U

#define FLASH_LATENCY_0 0x00000000U
#define FLASH_LATENCY_1 0x00000001U

#define RCC_PERIPHCLK_USART1 0x00000001U
#define RCC_PERIPHCLK_USART2 0x00000002U
// USARTxSEL bits in place in CCIPR.
#define RCC_USART1CLKSOURCE_PCLK2 0x00000000U
#define RCC_USART1CLKSOURCE_SYSCLK 0x00000001U
#define RCC_USART1CLKSOURCE_HSI 0x00000002U
#define RCC_USART1CLKSOURCE_LSE 0x00000003U
#define RCC_USART2CLKSOURCE_PCLK1 0x00000000U
#define RCC_USART2CLKSOURCE_SYSCLK 0x00000004U
#define RCC_USART2CLKSOURCE_HSI 0x00000008U
#define RCC_USART2CLKSOURCE_LSE 0x0000000CU

#define PWR_REGULATOR_VOLTAGE_SCALE1 PWR_CR_VOS_0

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);
uint32_t HAL_RCC_GetSysClockFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);
// The regulator's voltage range: VOS in PWR CR, read-modify-write. Does not wait for VOSF.
void HAL_PWREx_ControlVoltageScaling(uint32_t VoltageScaling);

// Bus clock gates. The GPIO ones read the enable back, so the port is clocked before first use.
#define __HAL_RCC_GPIOA_CLK_ENABLE() HAL_RCC_EnableAndReadBack(RCC->IOPENR, RCC_IOPENR_IOPAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() HAL_RCC_EnableAndReadBack(RCC->IOPENR, RCC_IOPENR_IOPBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() HAL_RCC_EnableAndReadBack(RCC->IOPENR, RCC_IOPENR_IOPCEN)
#define __HAL_RCC_GPIOH_CLK_ENABLE() HAL_RCC_EnableAndReadBack(RCC->IOPENR, RCC_IOPENR_IOPHEN)
#define __HAL_RCC_SYSCFG_CLK_ENABLE() (RCC->APB2ENR.set(RCC_APB2ENR_SYSCFGEN))
#define __HAL_RCC_PWR_CLK_ENABLE() (RCC->APB1ENR.set(RCC_APB1ENR_PWREN))
#define __HAL_RCC_USART1_CLK_ENABLE() (RCC->APB2ENR.set(RCC_APB2ENR_USART1EN))
#define __HAL_RCC_USART2_CLK_ENABLE() (RCC->APB1ENR.set(RCC_APB1ENR_USART2EN))
#define __HAL_RCC_SPI1_CLK_ENABLE() (RCC->APB2ENR.set(RCC_APB2ENR_SPI1EN))

// ---- UART ----------------------------------------------------------------------------------
typedef struct {
  uint32_t BaudRate;
  uint32_t WordLength;
  uint32_t StopBits;
  uint32_t Parity;
  uint32_t Mode;
  uint32_t HwFlowCtl;
  uint32_t OverSampling;
  uint32_t OneBitSampling;
} UART_InitTypeDef;

typedef struct {
  uint32_t AdvFeatureInit;
} UART_AdvFeatureInitTypeDef;

typedef enum {
  HAL_UART_STATE_RESET = 0x00U,
  HAL_UART_STATE_READY = 0x20U,
  HAL_UART_STATE_BUSY = 0x24U,
  HAL_UART_STATE_BUSY_TX = 0x21U,
  HAL_UART_STATE_BUSY_RX = 0x22U,
  HAL_UART_STATE_ERROR = 0xE0U
} HAL_UART_StateTypeDef;

// A receive ring on a UART (ours): the UART's receive interrupt stores each character as it
// arrives, and HAL_UART_Receive on the handle takes them from here instead of from the UART.
// One writer per counter, so neither side takes a lock: Head and Overflows are written only by
// the interrupt, Tail and OverflowsSeen only by the receive; all four only grow (mod 2^32).
typedef struct {
  volatile uint32_t Overflows;  // characters lost: the ring was full, or the UART overran
  volatile uint32_t Head;       // characters stored
  volatile uint32_t Tail;       // characters taken
  uint32_t OverflowsSeen;       // Overflows when a receive last ended early on them
  uint32_t Size;                // a power of two
  uint8_t* Buffer;
} UART_RxRingTypeDef;

typedef struct {
  USART_TypeDef* Instance;
  UART_InitTypeDef Init;
  UART_AdvFeatureInitTypeDef AdvancedInit;
  volatile HAL_UART_StateTypeDef gState;
  volatile HAL_UART_StateTypeDef RxState;
  volatile uint32_t ErrorCode;
  HAL_LockTypeDef Lock;
  UART_RxRingTypeDef* RxRing;  // null: the receive polls the UART
} UART_HandleTypeDef;

#define UART_WORDLENGTH_8B 0x00000000U
#define UART_STOPBITS_1 0x00000000U
#define UART_PARITY_NONE 0x00000000U
#define UART_MODE_RX USART_CR1_RE
#define UART_MODE_TX USART_CR1_TE
#define UART_MODE_TX_RX (USART_CR1_TE | USART_CR1_RE)
#define UART_HWCONTROL_NONE 0x00000000U
#define UART_OVERSAMPLING_16 0x00000000U
#define UART_ONE_BIT_SAMPLE_DISABLE 0x00000000U
#define UART_ADVFEATURE_NO_INIT 0x00000000U

#define HAL_UART_ERROR_NONE 0x00000000U
#define HAL_UART_ERROR_ORE 0x00000008U

#define UART_FLAG_ORE USART_ISR_ORE
#define UART_FLAG_RXNE USART_ISR_RXNE
#define UART_FLAG_TC USART_ISR_TC
#define UART_FLAG_TXE USART_ISR_TXE

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size, uint32_t Timeout);
HAL_StatusTypeDef HAL_UART_Receive(UART_HandleTypeDef* huart, uint8_t* pData, uint16_t Size, uint32_t Timeout);
void HAL_UART_MspInit(UART_HandleTypeDef* huart);
// Ours: attaches `ring` over `buffer` (`size` bytes, a power of two) to an initialised handle and
// switches the receive interrupt on. The handle's interrupt handler must call HAL_UART_IRQHandler
// and its NVIC line be enabled. HAL_ERROR for a size that is no power of two.
HAL_StatusTypeDef HAL_UART_StartRxRing(UART_HandleTypeDef* huart, UART_RxRingTypeDef* ring, uint8_t* buffer,
                                       uint32_t size);
void HAL_UART_IRQHandler(UART_HandleTypeDef* huart);

// ---- SPI -----------------------------------------------------------------------------------
typedef struct {
  uint32_t Mode;
  uint32_t Direction;
  uint32_t DataSize;
  uint32_t CLKPolarity;
  uint32_t CLKPhase;
  uint32_t NSS;
  uint32_t BaudRatePrescaler;
  uint32_t FirstBit;
  uint32_t TIMode;
  uint32_t CRCCalculation;
  uint32_t CRCPolynomial;
} SPI_InitTypeDef;

typedef enum {
  HAL_SPI_STATE_RESET = 0x00U,
  HAL_SPI_STATE_READY = 0x01U,
  HAL_SPI_STATE_BUSY = 0x02U,
  HAL_SPI_STATE_BUSY_TX = 0x03U,
  HAL_SPI_STATE_ERROR = 0x06U
} HAL_SPI_StateTypeDef;

typedef struct {
  SPI_TypeDef* Instance;
  SPI_InitTypeDef Init;
  volatile HAL_SPI_StateTypeDef State;
  volatile uint32_t ErrorCode;
  HAL_LockTypeDef Lock;
} SPI_HandleTypeDef;

#define SPI_MODE_MASTER (SPI_CR1_MSTR | SPI_CR1_SSI)
#define SPI_DIRECTION_2LINES 0x00000000U
#define SPI_DATASIZE_8BIT 0x00000000U
#define SPI_DATASIZE_16BIT SPI_CR1_DFF
#define SPI_POLARITY_LOW 0x00000000U
#define SPI_POLARITY_HIGH SPI_CR1_CPOL
#define SPI_PHASE_1EDGE 0x00000000U
#define SPI_PHASE_2EDGE SPI_CR1_CPHA
#define SPI_NSS_SOFT SPI_CR1_SSM
#define SPI_NSS_HARD_INPUT 0x00000000U
#define SPI_NSS_HARD_OUTPUT (SPI_CR2_SSOE << 16U)
#define SPI_BAUDRATEPRESCALER_2 0x00000000U
#define SPI_BAUDRATEPRESCALER_4 0x00000008U
#define SPI_BAUDRATEPRESCALER_8 0x00000010U
#define SPI_FIRSTBIT_MSB 0x00000000U
#define SPI_FIRSTBIT_LSB SPI_CR1_LSBFIRST
#define SPI_TIMODE_DISABLE 0x00000000U
#define SPI_TIMODE_ENABLE SPI_CR2_FRF
#define SPI_CRCCALCULATION_DISABLE 0x00000000U
#define SPI_CRCCALCULATION_ENABLE SPI_CR1_CRCEN

#define HAL_SPI_ERROR_NONE 0x00000000U

HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi);
HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef* hspi, const uint8_t* pData, uint16_t Size, uint32_t Timeout);
void HAL_SPI_MspInit(SPI_HandleTypeDef* hspi);

// ---- Interrupt controller ------------------------------------------------------------------
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);

}  // extern "C"

inline void HAL_RCC_EnableAndReadBack(hal::Reg& enr, uint32_t mask) {
  enr.set(mask);
  (void)(enr.read() & mask);
}

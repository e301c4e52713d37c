// Register map of the STM32L053R8 blocks netlamp uses: layouts, base addresses, IRQ numbers, field masks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_port.h"
#include "stm32l0xx_irqs.h"

using hal::Reg;

// ---- Base addresses ------------------------------------------------------------------------
inline constexpr uint32_t FLASH_BASE = 0x08000000U;
inline constexpr uint32_t SRAM_BASE = 0x20000000U;
inline constexpr uint32_t USART2_BASE = 0x40004400U;
inline constexpr uint32_t PWR_BASE = 0x40007000U;
inline constexpr uint32_t SYSCFG_BASE = 0x40010000U;
inline constexpr uint32_t EXTI_BASE = 0x40010400U;
inline constexpr uint32_t SPI1_BASE = 0x40013000U;
inline constexpr uint32_t USART1_BASE = 0x40013800U;
inline constexpr uint32_t RCC_BASE = 0x40021000U;
inline constexpr uint32_t FLASH_R_BASE = 0x40022000U;
inline constexpr uint32_t GPIOA_BASE = 0x50000000U;
inline constexpr uint32_t GPIOB_BASE = 0x50000400U;
inline constexpr uint32_t GPIOC_BASE = 0x50000800U;
inline constexpr uint32_t GPIOH_BASE = 0x50001C00U;
inline constexpr uint32_t SysTick_BASE = 0xE000E010U;
inline constexpr uint32_t NVIC_BASE = 0xE000E100U;
inline constexpr uint32_t SCB_BASE = 0xE000ED00U;

// ---- Register blocks -----------------------------------------------------------------------
struct RCC_TypeDef {
  Reg CR;         // 0x00
  Reg ICSCR;      // 0x04
  Reg CRRCR;      // 0x08
  Reg CFGR;       // 0x0C
  Reg CIER;       // 0x10
  Reg CIFR;       // 0x14
  Reg CICR;       // 0x18
  Reg IOPRSTR;    // 0x1C
  Reg AHBRSTR;    // 0x20
  Reg APB2RSTR;   // 0x24
  Reg APB1RSTR;   // 0x28
  Reg IOPENR;     // 0x2C
  Reg AHBENR;     // 0x30
  Reg APB2ENR;    // 0x34
  Reg APB1ENR;    // 0x38
  Reg IOPSMENR;   // 0x3C
  Reg AHBSMENR;   // 0x40
  Reg APB2SMENR;  // 0x44
  Reg APB1SMENR;  // 0x48
  Reg CCIPR;      // 0x4C
  Reg CSR;        // 0x50
};
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x0C);
static_assert(offsetof(RCC_TypeDef, IOPENR) == 0x2C);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x34);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x38);
static_assert(offsetof(RCC_TypeDef, CCIPR) == 0x4C);
static_assert(sizeof(RCC_TypeDef) == 0x54);

struct PWR_TypeDef {
  Reg CR;   // 0x00
  Reg CSR;  // 0x04
};
static_assert(offsetof(PWR_TypeDef, CSR) == 0x04);
static_assert(sizeof(PWR_TypeDef) == 0x08);

struct FLASH_TypeDef {
  Reg ACR;      // 0x00
  Reg PECR;     // 0x04
  Reg PDKEYR;   // 0x08
  Reg PEKEYR;   // 0x0C
  Reg PRGKEYR;  // 0x10
  Reg OPTKEYR;  // 0x14
  Reg SR;       // 0x18
  Reg OPTR;     // 0x1C
};
static_assert(offsetof(FLASH_TypeDef, SR) == 0x18);
static_assert(sizeof(FLASH_TypeDef) == 0x20);

struct GPIO_TypeDef {
  Reg MODER;    // 0x00
  Reg OTYPER;   // 0x04
  Reg OSPEEDR;  // 0x08
  Reg PUPDR;    // 0x0C
  Reg IDR;      // 0x10
  Reg ODR;      // 0x14
  Reg BSRR;     // 0x18
  Reg LCKR;     // 0x1C
  Reg AFR[2];   // 0x20 AFRL, 0x24 AFRH
  Reg BRR;      // 0x28
};
static_assert(offsetof(GPIO_TypeDef, IDR) == 0x10);
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x18);
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20);
static_assert(offsetof(GPIO_TypeDef, BRR) == 0x28);
static_assert(sizeof(GPIO_TypeDef) == 0x2C);

struct SYSCFG_TypeDef {
  Reg CFGR1;      // 0x00
  Reg CFGR2;      // 0x04
  Reg EXTICR[4];  // 0x08..0x14
  Reg COMP1_CSR;  // 0x18
  Reg COMP2_CSR;  // 0x1C
  Reg CFGR3;      // 0x20
};
static_assert(offsetof(SYSCFG_TypeDef, EXTICR) == 0x08);
static_assert(offsetof(SYSCFG_TypeDef, CFGR3) == 0x20);
static_assert(sizeof(SYSCFG_TypeDef) == 0x24);

struct EXTI_TypeDef {
  Reg IMR;    // 0x00
  Reg EMR;    // 0x04
  Reg RTSR;   // 0x08
  Reg FTSR;   // 0x0C
  Reg SWIER;  // 0x10
  Reg PR;     // 0x14 write 1 to clear
};
static_assert(offsetof(EXTI_TypeDef, FTSR) == 0x0C);
static_assert(offsetof(EXTI_TypeDef, PR) == 0x14);
static_assert(sizeof(EXTI_TypeDef) == 0x18);

struct USART_TypeDef {
  Reg CR1;   // 0x00
  Reg CR2;   // 0x04
  Reg CR3;   // 0x08
  Reg BRR;   // 0x0C
  Reg GTPR;  // 0x10
  Reg RTOR;  // 0x14
  Reg RQR;   // 0x18
  Reg ISR;   // 0x1C
  Reg ICR;   // 0x20 write 1 to clear the matching ISR flag
  Reg RDR;   // 0x24 reading clears RXNE
  Reg TDR;   // 0x28 writing clears TXE
};
static_assert(offsetof(USART_TypeDef, BRR) == 0x0C);
static_assert(offsetof(USART_TypeDef, ISR) == 0x1C);
static_assert(offsetof(USART_TypeDef, ICR) == 0x20);
static_assert(offsetof(USART_TypeDef, RDR) == 0x24);
static_assert(offsetof(USART_TypeDef, TDR) == 0x28);
static_assert(sizeof(USART_TypeDef) == 0x2C);

struct SPI_TypeDef {
  Reg CR1;     // 0x00
  Reg CR2;     // 0x04
  Reg SR;      // 0x08
  Reg DR;      // 0x0C
  Reg CRCPR;   // 0x10
  Reg RXCRCR;  // 0x14
  Reg TXCRCR;  // 0x18
};
static_assert(offsetof(SPI_TypeDef, SR) == 0x08);
static_assert(offsetof(SPI_TypeDef, DR) == 0x0C);
static_assert(sizeof(SPI_TypeDef) == 0x1C);

struct SysTick_Type {
  Reg CTRL;   // 0x00 CSR; reading clears COUNTFLAG
  Reg LOAD;   // 0x04 RVR
  Reg VAL;    // 0x08 CVR; any write clears it and COUNTFLAG
  Reg CALIB;  // 0x0C
};
static_assert(offsetof(SysTick_Type, VAL) == 0x08);
static_assert(sizeof(SysTick_Type) == 0x10);

struct SCB_Type {
  Reg CPUID;          // 0x00
  Reg ICSR;           // 0x04
  Reg VTOR;           // 0x08
  Reg AIRCR;          // 0x0C writes need VECTKEY
  Reg SCR;            // 0x10
  Reg CCR;            // 0x14
  uint32_t RESERVED;  // 0x18
  Reg SHPR2;          // 0x1C SVCall priority at 31:24
  Reg SHPR3;          // 0x20 SysTick priority at 31:24, PendSV at 23:16
};
static_assert(offsetof(SCB_Type, SHPR2) == 0x1C);
static_assert(offsetof(SCB_Type, SHPR3) == 0x20);
static_assert(sizeof(SCB_Type) == 0x24);

// Word access only on the M0+.
struct NVIC_Type {
  Reg ISER;  // 0x000
  uint32_t RESERVED0[31];
  Reg ICER;  // 0x080
  uint32_t RESERVED1[31];
  Reg ISPR;  // 0x100
  uint32_t RESERVED2[31];
  Reg ICPR;  // 0x180
  uint32_t RESERVED3[95];
  Reg IPR[8];  // 0x300
};
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IPR) == 0x300);
static_assert(sizeof(NVIC_Type) == 0x320);

// ---- Instances -----------------------------------------------------------------------------
// A register block at its fixed address, written as the manual and the HAL do: USART1->ISR,
// RCC->APB2ENR, huart1.Instance = USART1. A typed constant rather than a macro, so the names
// stay the firmware's own: a program that also has a class SysTick or a member RCC keeps them.
// Empty, and every use folds to the address, as the cast in a macro would.
template <typename Block, uint32_t Base>
struct Peripheral {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the register block at its fixed address
  Block* operator->() const { return reinterpret_cast<Block*>(Base); }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the register block at its fixed address
  operator Block*() const { return reinterpret_cast<Block*>(Base); }
};

inline constexpr Peripheral<RCC_TypeDef, RCC_BASE> RCC{};
inline constexpr Peripheral<PWR_TypeDef, PWR_BASE> PWR{};
inline constexpr Peripheral<FLASH_TypeDef, FLASH_R_BASE> FLASH{};
inline constexpr Peripheral<GPIO_TypeDef, GPIOA_BASE> GPIOA{};
inline constexpr Peripheral<GPIO_TypeDef, GPIOB_BASE> GPIOB{};
inline constexpr Peripheral<GPIO_TypeDef, GPIOC_BASE> GPIOC{};
inline constexpr Peripheral<GPIO_TypeDef, GPIOH_BASE> GPIOH{};
inline constexpr Peripheral<SYSCFG_TypeDef, SYSCFG_BASE> SYSCFG{};
inline constexpr Peripheral<EXTI_TypeDef, EXTI_BASE> EXTI{};
inline constexpr Peripheral<USART_TypeDef, USART1_BASE> USART1{};
inline constexpr Peripheral<USART_TypeDef, USART2_BASE> USART2{};
inline constexpr Peripheral<SPI_TypeDef, SPI1_BASE> SPI1{};
inline constexpr Peripheral<SysTick_Type, SysTick_BASE> SysTick{};
inline constexpr Peripheral<SCB_Type, SCB_BASE> SCB{};
inline constexpr Peripheral<NVIC_Type, NVIC_BASE> NVIC{};

// ---- Exception and interrupt numbers -------------------------------------------------------
typedef enum {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  SVC_IRQn = -5,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
// The device interrupts, from the one list of them.
#define STM32L0XX_IRQN(name, irq) name##_IRQn = (irq),
  STM32L0XX_DEVICE_IRQS(STM32L0XX_IRQN)
#undef STM32L0XX_IRQN
} IRQn_Type;

// The M0+ keeps the top two bits of each priority byte.
#define __NVIC_PRIO_BITS 2U

// ---- RCC fields ----------------------------------------------------------------------------
inline constexpr uint32_t RCC_CR_HSION = 1U << 0;  // HSI16ON
inline constexpr uint32_t RCC_CR_HSIKERON = 1U << 1;
inline constexpr uint32_t RCC_CR_HSIRDY = 1U << 2;
inline constexpr uint32_t RCC_CR_HSIDIVEN = 1U << 3;
inline constexpr uint32_t RCC_CR_HSIDIVF = 1U << 4;
inline constexpr uint32_t RCC_CR_HSIOUTEN = 1U << 5;
inline constexpr uint32_t RCC_CR_MSION = 1U << 8;
inline constexpr uint32_t RCC_CR_MSIRDY = 1U << 9;
inline constexpr uint32_t RCC_CR_HSEON = 1U << 16;
inline constexpr uint32_t RCC_CR_HSERDY = 1U << 17;
inline constexpr uint32_t RCC_CR_HSEBYP = 1U << 18;
inline constexpr uint32_t RCC_CR_CSSHSEON = 1U << 19;
inline constexpr uint32_t RCC_CR_RTCPRE = 3U << 20;
inline constexpr uint32_t RCC_CR_PLLON = 1U << 24;
inline constexpr uint32_t RCC_CR_PLLRDY = 1U << 25;

inline constexpr uint32_t RCC_ICSCR_HSICAL = 0xFFU << 0;
inline constexpr uint32_t RCC_ICSCR_HSITRIM_Pos = 8;
inline constexpr uint32_t RCC_ICSCR_HSITRIM = 0x1FU << RCC_ICSCR_HSITRIM_Pos;
inline constexpr uint32_t RCC_ICSCR_MSIRANGE_Pos = 13;
inline constexpr uint32_t RCC_ICSCR_MSIRANGE = 0x7U << RCC_ICSCR_MSIRANGE_Pos;
inline constexpr uint32_t RCC_ICSCR_MSICAL = 0xFFU << 16;
inline constexpr uint32_t RCC_ICSCR_MSITRIM = 0xFFU << 24;

inline constexpr uint32_t RCC_CFGR_SW = 3U << 0;
inline constexpr uint32_t RCC_CFGR_SW_MSI = 0U << 0;
inline constexpr uint32_t RCC_CFGR_SW_HSI = 1U << 0;
inline constexpr uint32_t RCC_CFGR_SW_HSE = 2U << 0;
inline constexpr uint32_t RCC_CFGR_SW_PLL = 3U << 0;
inline constexpr uint32_t RCC_CFGR_SWS_Pos = 2;
inline constexpr uint32_t RCC_CFGR_SWS = 3U << RCC_CFGR_SWS_Pos;  // read-only: follows SW once ready
inline constexpr uint32_t RCC_CFGR_SWS_MSI = 0U << RCC_CFGR_SWS_Pos;
inline constexpr uint32_t RCC_CFGR_SWS_HSI = 1U << RCC_CFGR_SWS_Pos;
inline constexpr uint32_t RCC_CFGR_SWS_HSE = 2U << RCC_CFGR_SWS_Pos;
inline constexpr uint32_t RCC_CFGR_SWS_PLL = 3U << RCC_CFGR_SWS_Pos;
inline constexpr uint32_t RCC_CFGR_HPRE_Pos = 4;
inline constexpr uint32_t RCC_CFGR_HPRE = 0xFU << RCC_CFGR_HPRE_Pos;
inline constexpr uint32_t RCC_CFGR_PPRE1_Pos = 8;
inline constexpr uint32_t RCC_CFGR_PPRE1 = 0x7U << RCC_CFGR_PPRE1_Pos;
inline constexpr uint32_t RCC_CFGR_PPRE2_Pos = 11;
inline constexpr uint32_t RCC_CFGR_PPRE2 = 0x7U << RCC_CFGR_PPRE2_Pos;
inline constexpr uint32_t RCC_CFGR_STOPWUCK = 1U << 15;
inline constexpr uint32_t RCC_CFGR_PLLSRC = 1U << 16;
inline constexpr uint32_t RCC_CFGR_PLLMUL = 0xFU << 18;
inline constexpr uint32_t RCC_CFGR_PLLDIV = 0x3U << 22;

inline constexpr uint32_t RCC_IOPENR_IOPAEN = 1U << 0;
inline constexpr uint32_t RCC_IOPENR_IOPBEN = 1U << 1;
inline constexpr uint32_t RCC_IOPENR_IOPCEN = 1U << 2;
inline constexpr uint32_t RCC_IOPENR_IOPDEN = 1U << 3;
inline constexpr uint32_t RCC_IOPENR_IOPEEN = 1U << 4;
inline constexpr uint32_t RCC_IOPENR_IOPHEN = 1U << 7;

inline constexpr uint32_t RCC_APB2ENR_SYSCFGEN = 1U << 0;
inline constexpr uint32_t RCC_APB2ENR_TIM21EN = 1U << 2;
inline constexpr uint32_t RCC_APB2ENR_TIM22EN = 1U << 5;
inline constexpr uint32_t RCC_APB2ENR_MIFIEN = 1U << 7;
inline constexpr uint32_t RCC_APB2ENR_ADCEN = 1U << 9;
inline constexpr uint32_t RCC_APB2ENR_SPI1EN = 1U << 12;
inline constexpr uint32_t RCC_APB2ENR_USART1EN = 1U << 14;
inline constexpr uint32_t RCC_APB2ENR_DBGEN = 1U << 22;

inline constexpr uint32_t RCC_APB1ENR_TIM2EN = 1U << 0;
inline constexpr uint32_t RCC_APB1ENR_SPI2EN = 1U << 14;
inline constexpr uint32_t RCC_APB1ENR_USART2EN = 1U << 17;
inline constexpr uint32_t RCC_APB1ENR_LPUART1EN = 1U << 18;
inline constexpr uint32_t RCC_APB1ENR_I2C1EN = 1U << 21;
inline constexpr uint32_t RCC_APB1ENR_PWREN = 1U << 28;

inline constexpr uint32_t RCC_CCIPR_USART1SEL_Pos = 0;
inline constexpr uint32_t RCC_CCIPR_USART1SEL = 3U << RCC_CCIPR_USART1SEL_Pos;
inline constexpr uint32_t RCC_CCIPR_USART2SEL_Pos = 2;
inline constexpr uint32_t RCC_CCIPR_USART2SEL = 3U << RCC_CCIPR_USART2SEL_Pos;
inline constexpr uint32_t RCC_CCIPR_LPUART1SEL = 3U << 10;
inline constexpr uint32_t RCC_CCIPR_I2C1SEL = 3U << 12;
// USARTxSEL encodings.
inline constexpr uint32_t RCC_USARTSEL_PCLK = 0U;
inline constexpr uint32_t RCC_USARTSEL_SYSCLK = 1U;
inline constexpr uint32_t RCC_USARTSEL_HSI = 2U;
inline constexpr uint32_t RCC_USARTSEL_LSE = 3U;

// ---- PWR fields ----------------------------------------------------------------------------
inline constexpr uint32_t PWR_CR_DBP = 1U << 8;
inline constexpr uint32_t PWR_CR_VOS = 3U << 11;
inline constexpr uint32_t PWR_CR_VOS_0 = 1U << 11;  // 01: range 1 (1.8 V)
inline constexpr uint32_t PWR_CR_VOS_1 = 2U << 11;  // 10: range 2 (reset)
inline constexpr uint32_t PWR_CSR_VOSF = 1U << 4;   // set while the regulator moves to a new range

// ---- FLASH fields --------------------------------------------------------------------------
inline constexpr uint32_t FLASH_ACR_LATENCY = 1U << 0;
inline constexpr uint32_t FLASH_ACR_PRFTEN = 1U << 1;
inline constexpr uint32_t FLASH_ACR_SLEEP_PD = 1U << 3;
inline constexpr uint32_t FLASH_ACR_RUN_PD = 1U << 4;
inline constexpr uint32_t FLASH_ACR_DISAB_BUF = 1U << 5;
inline constexpr uint32_t FLASH_ACR_PRE_READ = 1U << 6;

// ---- SYSCFG fields -------------------------------------------------------------------------
// EXTICRn holds four lines, four bits each; port codes below.
inline constexpr uint32_t SYSCFG_EXTI_PORT_A = 0U;
inline constexpr uint32_t SYSCFG_EXTI_PORT_B = 1U;
inline constexpr uint32_t SYSCFG_EXTI_PORT_C = 2U;
inline constexpr uint32_t SYSCFG_EXTI_PORT_D = 3U;
inline constexpr uint32_t SYSCFG_EXTI_PORT_E = 4U;
inline constexpr uint32_t SYSCFG_EXTI_PORT_H = 5U;

// ---- USART fields --------------------------------------------------------------------------
inline constexpr uint32_t USART_CR1_UE = 1U << 0;
inline constexpr uint32_t USART_CR1_UESM = 1U << 1;
inline constexpr uint32_t USART_CR1_RE = 1U << 2;
inline constexpr uint32_t USART_CR1_TE = 1U << 3;
inline constexpr uint32_t USART_CR1_IDLEIE = 1U << 4;
inline constexpr uint32_t USART_CR1_RXNEIE = 1U << 5;
inline constexpr uint32_t USART_CR1_TCIE = 1U << 6;
inline constexpr uint32_t USART_CR1_TXEIE = 1U << 7;
inline constexpr uint32_t USART_CR1_PEIE = 1U << 8;
inline constexpr uint32_t USART_CR1_PS = 1U << 9;
inline constexpr uint32_t USART_CR1_PCE = 1U << 10;
inline constexpr uint32_t USART_CR1_WAKE = 1U << 11;
inline constexpr uint32_t USART_CR1_M0 = 1U << 12;
inline constexpr uint32_t USART_CR1_MME = 1U << 13;
inline constexpr uint32_t USART_CR1_CMIE = 1U << 14;
inline constexpr uint32_t USART_CR1_OVER8 = 1U << 15;
inline constexpr uint32_t USART_CR1_RTOIE = 1U << 26;
inline constexpr uint32_t USART_CR1_EOBIE = 1U << 27;
inline constexpr uint32_t USART_CR1_M1 = 1U << 28;
inline constexpr uint32_t USART_CR1_M = USART_CR1_M0 | USART_CR1_M1;

inline constexpr uint32_t USART_CR2_CLKEN = 1U << 11;
inline constexpr uint32_t USART_CR2_STOP = 3U << 12;
inline constexpr uint32_t USART_CR2_LINEN = 1U << 14;
inline constexpr uint32_t USART_CR2_SWAP = 1U << 15;

inline constexpr uint32_t USART_CR3_EIE = 1U << 0;
inline constexpr uint32_t USART_CR3_IREN = 1U << 1;
inline constexpr uint32_t USART_CR3_IRLP = 1U << 2;
inline constexpr uint32_t USART_CR3_HDSEL = 1U << 3;
inline constexpr uint32_t USART_CR3_NACK = 1U << 4;
inline constexpr uint32_t USART_CR3_SCEN = 1U << 5;
inline constexpr uint32_t USART_CR3_DMAR = 1U << 6;
inline constexpr uint32_t USART_CR3_DMAT = 1U << 7;
inline constexpr uint32_t USART_CR3_RTSE = 1U << 8;
inline constexpr uint32_t USART_CR3_CTSE = 1U << 9;
inline constexpr uint32_t USART_CR3_CTSIE = 1U << 10;
inline constexpr uint32_t USART_CR3_ONEBIT = 1U << 11;
inline constexpr uint32_t USART_CR3_OVRDIS = 1U << 12;

inline constexpr uint32_t USART_ISR_PE = 1U << 0;
inline constexpr uint32_t USART_ISR_FE = 1U << 1;
inline constexpr uint32_t USART_ISR_NE = 1U << 2;
inline constexpr uint32_t USART_ISR_ORE = 1U << 3;  // sticky until ICR ORECF
inline constexpr uint32_t USART_ISR_IDLE = 1U << 4;
inline constexpr uint32_t USART_ISR_RXNE = 1U << 5;
inline constexpr uint32_t USART_ISR_TC = 1U << 6;
inline constexpr uint32_t USART_ISR_TXE = 1U << 7;
inline constexpr uint32_t USART_ISR_LBDF = 1U << 8;
inline constexpr uint32_t USART_ISR_CTSIF = 1U << 9;
inline constexpr uint32_t USART_ISR_CTS = 1U << 10;
inline constexpr uint32_t USART_ISR_RTOF = 1U << 11;
inline constexpr uint32_t USART_ISR_EOBF = 1U << 12;
inline constexpr uint32_t USART_ISR_ABRE = 1U << 14;
inline constexpr uint32_t USART_ISR_ABRF = 1U << 15;
inline constexpr uint32_t USART_ISR_BUSY = 1U << 16;
inline constexpr uint32_t USART_ISR_CMF = 1U << 17;
inline constexpr uint32_t USART_ISR_SBKF = 1U << 18;
inline constexpr uint32_t USART_ISR_RWU = 1U << 19;
inline constexpr uint32_t USART_ISR_WUF = 1U << 20;
inline constexpr uint32_t USART_ISR_TEACK = 1U << 21;
inline constexpr uint32_t USART_ISR_REACK = 1U << 22;

inline constexpr uint32_t USART_ICR_PECF = 1U << 0;
inline constexpr uint32_t USART_ICR_FECF = 1U << 1;
inline constexpr uint32_t USART_ICR_NCF = 1U << 2;
inline constexpr uint32_t USART_ICR_ORECF = 1U << 3;
inline constexpr uint32_t USART_ICR_IDLECF = 1U << 4;
inline constexpr uint32_t USART_ICR_TCCF = 1U << 6;
inline constexpr uint32_t USART_ICR_LBDCF = 1U << 8;
inline constexpr uint32_t USART_ICR_CTSCF = 1U << 9;
inline constexpr uint32_t USART_ICR_RTOCF = 1U << 11;
inline constexpr uint32_t USART_ICR_EOBCF = 1U << 12;
inline constexpr uint32_t USART_ICR_CMCF = 1U << 17;
inline constexpr uint32_t USART_ICR_WUCF = 1U << 20;

inline constexpr uint32_t USART_BRR_MIN = 16U;
inline constexpr uint32_t USART_BRR_MAX = 0xFFFFU;

// ---- SPI fields ----------------------------------------------------------------------------
inline constexpr uint32_t SPI_CR1_CPHA = 1U << 0;
inline constexpr uint32_t SPI_CR1_CPOL = 1U << 1;
inline constexpr uint32_t SPI_CR1_MSTR = 1U << 2;
inline constexpr uint32_t SPI_CR1_BR_Pos = 3;
inline constexpr uint32_t SPI_CR1_BR = 7U << SPI_CR1_BR_Pos;
inline constexpr uint32_t SPI_CR1_BR_0 = 1U << 3;
inline constexpr uint32_t SPI_CR1_BR_1 = 1U << 4;
inline constexpr uint32_t SPI_CR1_BR_2 = 1U << 5;
inline constexpr uint32_t SPI_CR1_SPE = 1U << 6;
inline constexpr uint32_t SPI_CR1_LSBFIRST = 1U << 7;
inline constexpr uint32_t SPI_CR1_SSI = 1U << 8;
inline constexpr uint32_t SPI_CR1_SSM = 1U << 9;
inline constexpr uint32_t SPI_CR1_RXONLY = 1U << 10;
inline constexpr uint32_t SPI_CR1_DFF = 1U << 11;  // change only while SPE is clear
inline constexpr uint32_t SPI_CR1_CRCNEXT = 1U << 12;
inline constexpr uint32_t SPI_CR1_CRCEN = 1U << 13;
inline constexpr uint32_t SPI_CR1_BIDIOE = 1U << 14;
inline constexpr uint32_t SPI_CR1_BIDIMODE = 1U << 15;

inline constexpr uint32_t SPI_CR2_RXDMAEN = 1U << 0;
inline constexpr uint32_t SPI_CR2_TXDMAEN = 1U << 1;
inline constexpr uint32_t SPI_CR2_SSOE = 1U << 2;
inline constexpr uint32_t SPI_CR2_FRF = 1U << 4;
inline constexpr uint32_t SPI_CR2_ERRIE = 1U << 5;
inline constexpr uint32_t SPI_CR2_RXNEIE = 1U << 6;
inline constexpr uint32_t SPI_CR2_TXEIE = 1U << 7;

inline constexpr uint32_t SPI_SR_RXNE = 1U << 0;
inline constexpr uint32_t SPI_SR_TXE = 1U << 1;
inline constexpr uint32_t SPI_SR_CHSIDE = 1U << 2;
inline constexpr uint32_t SPI_SR_UDR = 1U << 3;
inline constexpr uint32_t SPI_SR_CRCERR = 1U << 4;
inline constexpr uint32_t SPI_SR_MODF = 1U << 5;
inline constexpr uint32_t SPI_SR_OVR = 1U << 6;  // cleared by reading DR, then SR
inline constexpr uint32_t SPI_SR_BSY = 1U << 7;
inline constexpr uint32_t SPI_SR_FRE = 1U << 8;

// ---- SysTick, SCB fields -------------------------------------------------------------------
inline constexpr uint32_t SysTick_CTRL_ENABLE = 1U << 0;
inline constexpr uint32_t SysTick_CTRL_TICKINT = 1U << 1;
inline constexpr uint32_t SysTick_CTRL_CLKSOURCE = 1U << 2;  // 1: processor clock
inline constexpr uint32_t SysTick_CTRL_COUNTFLAG = 1U << 16;
inline constexpr uint32_t SysTick_LOAD_RELOAD = 0x00FFFFFFU;

inline constexpr uint32_t SCB_ICSR_VECTACTIVE = 0x3FU << 0;
inline constexpr uint32_t SCB_ICSR_PENDSTCLR = 1U << 25;
inline constexpr uint32_t SCB_ICSR_PENDSTSET = 1U << 26;
inline constexpr uint32_t SCB_ICSR_PENDSVCLR = 1U << 27;
inline constexpr uint32_t SCB_ICSR_PENDSVSET = 1U << 28;
inline constexpr uint32_t SCB_ICSR_NMIPENDSET = 1U << 31;
inline constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAU << 16;
inline constexpr uint32_t SCB_AIRCR_SYSRESETREQ = 1U << 2;
inline constexpr uint32_t SCB_SHPR3_PRI_14_Pos = 16;  // PendSV
inline constexpr uint32_t SCB_SHPR3_PRI_15_Pos = 24;  // SysTick
inline constexpr uint32_t SCB_SHPR2_PRI_11_Pos = 24;  // SVCall

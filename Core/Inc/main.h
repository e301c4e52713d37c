// netlamp: pin names and the declarations the application module shares with the drivers and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stm32l0xx_hal.h"

extern "C" {

// Board pins (NUCLEO-L053R8 wiring of the lamp).
#define B1_Pin GPIO_PIN_13
#define B1_GPIO_Port GPIOC
#define USART_TX_Pin GPIO_PIN_2
#define USART_TX_GPIO_Port GPIOA
#define USART_RX_Pin GPIO_PIN_3
#define USART_RX_GPIO_Port GPIOA
#define LD2_Pin GPIO_PIN_5
#define LD2_GPIO_Port GPIOA
#define LCD_D_C_Pin GPIO_PIN_8
#define LCD_D_C_GPIO_Port GPIOA
#define TMS_Pin GPIO_PIN_13
#define TMS_GPIO_Port GPIOA
#define TCK_Pin GPIO_PIN_14
#define TCK_GPIO_Port GPIOA
#define SCK_Pin GPIO_PIN_3
#define SCK_GPIO_Port GPIOB
#define LCD_CS_Pin GPIO_PIN_6
#define LCD_CS_GPIO_Port GPIOB
#define LCD_RST_Pin GPIO_PIN_7
#define LCD_RST_GPIO_Port GPIOC

#define BUFF_SIZE 1024

extern UART_HandleTypeDef huart1;
extern UART_HandleTypeDef huart2;
extern SPI_HandleTypeDef hspi1;

[[noreturn]] void Error_Handler(void);
// The board set-up main runs after HAL_Init, in this order; each ends in Error_Handler when the
// HAL refuses a step.
void SystemClock_Config(void);
void MX_GPIO_Init(void);
void MX_USART2_UART_Init(void);
void MX_SPI1_Init(void);
void MX_USART1_UART_Init(void);

// The application module's buffers (main.cpp).
extern uint8_t rx_buff_from_WiFi_module[BUFF_SIZE];  // every module transfer stores here from byte 0
extern char tx_buff_to_HostPC[BUFF_SIZE];            // every console text is formatted here
extern uint8_t rx_buff_from_HostPC[BUFF_SIZE];
extern char http_response_buff[BUFF_SIZE];
extern char AT_cmd_buff[256];
extern char* p_http_response;
extern char* p_AT_cmd;
extern int32_t wifi_receive_n;           // length of the last burst the control loop examined
extern UART_RxRingTypeDef wifi_rx_ring;  // USART1 receive ring: what the module sent, stored by its interrupt

// Its operations: the console, the module link, the bring-up and the response sender.
// The formatter knows "%s", "%.*s", "%d" with a width and "%%"; from any other conversion on,
// the format is written out as it stands.
void sendToHostPC(const char* format, ...) __attribute__((format(printf, 1, 2)));
void readFromHostPC(uint32_t timeout);
void readFromWiFi(uint32_t timeout, int32_t debug);
void sendCommandToWiFi(const char* command, uint32_t timeout, int32_t debug);
void wifi_esp8266_init(void);
void sendHTTPResponse(int32_t connectionId, const char* content, int32_t debug);
void concatenate_strings(char* dest, const char* add);
void clear(char* buff, int32_t len);

// The C library's heap hook (sysmem.cpp); nothing in the firmware allocates.
void* _sbrk(ptrdiff_t incr);

}  // extern "C"

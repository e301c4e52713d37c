// netlamp's application module: start-up, control loop, module link, HTTP responses, console; board set-up at the end.
#include <cstdarg>
#include <cstring>

#include "lcd.h"
#include "main.h"
#include "ugui.h"

#define DEFAULT_FONT FONT_6X8

// Bounds where a text may not be terminated or may be too long for its buffer:
// - A receive that fills all 1024 bytes leaves no zero byte: every reader of the receive buffer
//   stops at its end. The loop then treats the 1024 bytes as the burst (its length is 1024, the
//   searches cover exactly those bytes, a control character that would lie behind the end
//   counts as the end), and an echo shows the first 1023 of them.
// - A console text of 1024 characters or more is sent cut to its first 1023.
// - sendHTTPResponse cuts a content of more than 900 characters to its first 900, so the
//   response is at most 999 bytes and announces what is sent; for a link ID outside -99..999,
//   which no module link can carry, it sends nothing and leaves both buffers zeroed.
static constexpr int kMaxText = BUFF_SIZE - 1;
static constexpr size_t kMaxContent = 900;
static constexpr uint32_t kModuleWindow = 2000;
static constexpr uint32_t kLoopWindow = 1000;
// How long the loop keeps receiving to complete a request that the window's end split.
static constexpr uint32_t kCompletionWindow = 1000;

// The module link's receive ring, which USART1's interrupt fills, so that what the module sends
// while the firmware is busy elsewhere waits for the next receive. Its size is what can arrive
// between two receives on the link at 960 characters a second (10 bits at 9600 baud), the
// console at 86.8 us a character and the module link at 1.04 ms:
// - idle pass: at most the connectionID line (21 characters, 1.8 ms): 2 characters;
// - request, before the send command's window: the connectionID line, two status lines drawn,
//   two console lines and the send command (at most 18 bytes), about 50 ms: 50 characters;
// - between the send command's window and the response's: the echo of what the window got (two
//   banners and at most 1023 characters, 1145 characters, 99.4 ms) and the response (at most
//   119 bytes, 124 ms): 224 ms, 215 characters, the longest gap;
// - after the response's window: its echo (99.4 ms) and the summary (three banners, command and
//   response, at most about 290 characters, 25 ms): 125 ms, 120 characters.
// So 256 bytes. The bring-up's 1 s pauses could bring about 1060 characters, more than the RAM
// budget allows; in them the module sends no more than its late answers (about 10 characters of
// "ready" after AT+RST), which now reach the next window. A ring that overflows ends the next
// receive early, as the UART's overrun did.
static constexpr uint32_t kWifiRingSize = 256;
static uint8_t wifi_rx_storage[kWifiRingSize];

// ---- Text formatting -----------------------------------------------------------------------------

// The formatter of the console and the response sender: the conversions netlamp uses, "%s",
// "%.*s", "%d" with an optional field width and "%%", each with printf's meaning, the output
// cut to size - 1 characters and terminated. Any other conversion (say "%u") is not guessed at:
// it and the rest of the format are written out as they stand and no further argument is read,
// so the text shows where it went wrong. (newlib's vsnprintf would add about 3.8 KB of flash.)
struct TextOut {
  char* p;
  char* end;  // the last character of the buffer, kept for the terminator
  void put(char c) {
    if (p != end) *p++ = c;
  }
};

// Up to the text's terminator, and at most `precision` characters when that is not negative.
static void put_text(TextOut& out, const char* text, int precision) {
  for (auto n = static_cast<unsigned>(precision); n != 0U && *text != '\0'; --n) out.put(*text++);
}

static void put_decimal(TextOut& out, int value, int width) {
  char digits[11];
  char* const end = digits + sizeof digits;
  char* d = end;  // filled from the end
  unsigned magnitude = value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    const unsigned rest = magnitude / 10U;
    *--d = static_cast<char>('0' + (magnitude - rest * 10U));
    magnitude = rest;
  } while (magnitude != 0U);
  if (value < 0) *--d = '-';
  for (int pad = width - static_cast<int>(end - d); pad > 0; --pad) out.put(' ');
  put_text(out, d, static_cast<int>(end - d));
}

static void format_text(char* buff, size_t size, const char* format, va_list args) {
  TextOut out{buff, buff + size - 1};
  for (const char* f = format; *f != '\0'; ++f) {
    // A plain character, or the second of "%%".
    if (*f != '%' || *++f == '%') {
      out.put(*f);
      continue;
    }
    const char* const conversion = f - 1;
    int width = 0;
    int precision = -1;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    if (f[0] == '.' && f[1] == '*') {
      precision = va_arg(args, int);
      f += 2;
    }
    if (*f == 's') {
      put_text(out, va_arg(args, const char*), precision);
    } else if (*f == 'd') {
      put_decimal(out, va_arg(args, int), width);
    } else {
      put_text(out, conversion, -1);
      break;
    }
  }
  *out.p = '\0';
}

static void format_into(char* buff, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
static void format_into(char* buff, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  format_text(buff, size, format, args);
  va_end(args);
}

extern "C" {

uint8_t rx_buff_from_WiFi_module[BUFF_SIZE];
char tx_buff_to_HostPC[BUFF_SIZE];
uint8_t rx_buff_from_HostPC[BUFF_SIZE];
char http_response_buff[BUFF_SIZE];
char AT_cmd_buff[256];
char* p_http_response;
char* p_AT_cmd;
int32_t wifi_receive_n;
// Its first word, Overflows, counts the characters the module link lost (the ring full, or an
// overrun the interrupt came too late for).
UART_RxRingTypeDef wifi_rx_ring;

// ---- Console ---------------------------------------------------------------------------------

void sendToHostPC(const char* format, ...) {
  va_list args;
  va_start(args, format);
  format_text(tx_buff_to_HostPC, BUFF_SIZE, format, args);
  va_end(args);
  const size_t n = strlen(tx_buff_to_HostPC);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the text goes out as its bytes
  HAL_UART_Transmit(&huart2, reinterpret_cast<const uint8_t*>(tx_buff_to_HostPC), static_cast<uint16_t>(n),
                    HAL_MAX_DELAY);
}

// Nothing calls it; it stays in the object and the image's section collection drops it.
void readFromHostPC(uint32_t timeout) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the byte buffer cleared as text
  clear(reinterpret_cast<char*>(rx_buff_from_HostPC), BUFF_SIZE);
  HAL_UART_Receive(&huart2, rx_buff_from_HostPC, BUFF_SIZE, timeout);
}

// ---- AT command transport ----------------------------------------------------------------------

// What a receive stored, never as a format: at most 1023 bytes, up to the first zero byte.
static void echo_received(const char* start_banner, const char* end_banner) {
  sendToHostPC("%s", start_banner);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the received bytes shown as text
  sendToHostPC("%.*s", kMaxText, reinterpret_cast<const char*>(rx_buff_from_WiFi_module));
  sendToHostPC("%s", end_banner);
}

void readFromWiFi(uint32_t timeout, int32_t debug) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the byte buffer cleared as text
  clear(reinterpret_cast<char*>(rx_buff_from_WiFi_module), BUFF_SIZE);
  HAL_UART_Receive(&huart1, rx_buff_from_WiFi_module, BUFF_SIZE, timeout);
  if (debug != 0) {
    echo_received("\r\n<-------- START received data from WiFi -------->\r\n",
                  "\r\n>-------- END received data from WiFi --------<\r\n");
  }
}

void sendCommandToWiFi(const char* command, uint32_t timeout, int32_t debug) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the byte buffer cleared as text
  clear(reinterpret_cast<char*>(rx_buff_from_WiFi_module), BUFF_SIZE);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the text goes out as its bytes
  HAL_UART_Transmit(&huart1, reinterpret_cast<const uint8_t*>(command), static_cast<uint16_t>(strlen(command)),
                    timeout);
  HAL_UART_Receive(&huart1, rx_buff_from_WiFi_module, BUFF_SIZE, timeout);
  if (debug != 0) {
    echo_received("\r\n<-------- START response to sendCommandToWiFi() -------->\r\n",
                  "\r\n>-------- END response to sendCommandToWiFi() --------<\r\n");
  }
}

// Receives more of the module's traffic behind the `have` bytes already in the receive buffer,
// without clearing it: at most `count` bytes, within `timeout`.
static void receive_more_from_wifi(int32_t have, int32_t count, uint32_t timeout) {
  HAL_UART_Receive(&huart1, rx_buff_from_WiFi_module + have, static_cast<uint16_t>(count), timeout);
}

// ---- Module bring-up ---------------------------------------------------------------------------

// Soft access point with a TCP server on port 80 for several links. No answer is examined.
void wifi_esp8266_init(void) {
  // The commands back to back, each with its terminator, and an empty one after the last.
  static const char commands[] =
      "AT\r\n\0AT+RST\r\n\0AT+CWMODE=2\r\n\0AT+CIFSR\r\n\0AT+CIPMUX=1\r\n\0AT+CIPSERVER=1,80\r\n\0";
  // Each step lands on the next command or on the closing empty one, inside the array
  // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
  for (const char* command = commands; *command != '\0'; command += strlen(command) + 1) {
    sendCommandToWiFi(command, kModuleWindow, 1);
    HAL_Delay(1000);
  }
}

// ---- HTTP response sender ----------------------------------------------------------------------

void concatenate_strings(char* dest, const char* add) {
  char* end = dest;
  while (*end != '\0') ++end;
  while (*add != '\0') *end++ = *add++;
}

void clear(char* buff, int32_t len) {
  for (int32_t i = 0; i < len; ++i) buff[i] = 0;
}

// Every number written here has at most 3 characters (the limits above), so neither text is cut.
void sendHTTPResponse(int32_t connectionId, const char* content, int32_t debug) {
  p_http_response = http_response_buff;
  clear(http_response_buff, BUFF_SIZE);
  p_AT_cmd = AT_cmd_buff;
  clear(AT_cmd_buff, sizeof AT_cmd_buff);
  if (connectionId < -99 || connectionId > 999) return;

  const size_t n = strlen(content) > kMaxContent ? kMaxContent : strlen(content);
  format_into(p_http_response, BUFF_SIZE,
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: %d\r\n"
              "Connection: close\r\n\r\n%.*s",
              static_cast<int>(n), static_cast<int>(n), content);
  format_into(p_AT_cmd, sizeof AT_cmd_buff, "AT+CIPSEND=%d,%d\r\n", static_cast<int>(connectionId),
              static_cast<int>(strlen(http_response_buff)));

  sendCommandToWiFi(AT_cmd_buff, kModuleWindow, 1);
  sendCommandToWiFi(http_response_buff, kModuleWindow, 1);
  if (debug != 0) {
    sendToHostPC("%s", "\r\n================== Sent AT Cmd =================\r\n");
    sendToHostPC("%s", AT_cmd_buff);
    sendToHostPC("%s", "\r\n=============== Sent HTTP response =============\r\n");
    sendToHostPC("%s", http_response_buff);
    sendToHostPC("%s", "\r\n================================================\r\n");
  }
}

}  // extern "C"

// ---- Control loop ------------------------------------------------------------------------------

// Bytes before the first zero byte, at most the whole buffer.
static int32_t burst_length(const uint8_t* burst) {
  int32_t n = 0;
  while (n < BUFF_SIZE && burst[n] != 0) ++n;
  return n;
}

// First occurrence of `text` within the n bytes of the burst, or nullptr.
static const uint8_t* find_text(const uint8_t* burst, int32_t n, const char* text) {
  const int32_t m = static_cast<int32_t>(strlen(text));
  for (int32_t i = 0; i + m <= n; ++i) {
    if (memcmp(burst + i, text, m) == 0) return burst + i;
  }
  return nullptr;
}

// The burst's first data notice, "+IPD,<link>,<length>:" in the module's multiple-connection
// mode (the link one digit, the length decimal), and how much of it the burst holds.
struct Notice {
  enum State { kNone, kPartial, kComplete, kOther } state;
  int32_t link;     // kComplete: the link digit
  int32_t data_at;  // kComplete: where its data begins in the burst
  int32_t length;   // kComplete: the data bytes it announces (held to 99999)
};

static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// A decimal field from burst[i] on: its value (held to 99999) and the index behind it.
static int32_t read_decimal(const uint8_t* burst, int32_t n, int32_t& i) {
  int32_t value = 0;
  for (; i < n && is_digit(burst[i]); ++i) {
    const int32_t next = value * 10 + (burst[i] - '0');
    value = next > 99999 ? 99999 : next;
  }
  return value;
}

// kPartial: the burst ends inside the notice, before its colon (its last bytes also count when
// they begin "+IPD"); kOther: the text after "+IPD" is not a notice of that form.
static Notice first_notice(const uint8_t* burst, int32_t n) {
  Notice notice{Notice::kPartial, 0, 0, 0};
  const uint8_t* ipd = find_text(burst, n, "+IPD");
  if (ipd == nullptr) {
    notice.state = Notice::kNone;
    for (int32_t tail = 3; tail >= 1; --tail)
      if (n >= tail && memcmp(burst + n - tail, "+IPD", tail) == 0) notice.state = Notice::kPartial;
    return notice;
  }
  // Each field: its separator, then its decimal digits (the link exactly one, the length at
  // least one); the burst may end anywhere before the colon.
  int32_t i = static_cast<int32_t>(ipd - burst) + 4;
  int32_t value[2] = {0, 0};
  for (int32_t field = 0; field < 2; ++field) {
    if (i == n) return notice;
    if (burst[i++] != ',') break;
    const int32_t at = i;
    value[field] = read_decimal(burst, n, i);  // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index): field < 2
    if (i == n) return notice;
    if (i == at || (field == 0 && i != at + 1)) break;
    if (field == 1 && burst[i] == ':') return Notice{Notice::kComplete, value[0], i + 1, value[1]};
  }
  notice.state = Notice::kOther;
  return notice;
}

// A request split by the window's end: when the burst's first notice is cut before its colon,
// or announces more data than the burst holds, the module link is read on right behind the
// burst, without clearing it, until the notice and its data are in, the buffer holds 1023
// bytes, or kCompletionWindow has passed. It runs before anything else is done with the burst.
static void complete_split_request(void) {
  const uint32_t start = HAL_GetTick();
  for (;;) {
    const int32_t n = burst_length(rx_buff_from_WiFi_module);
    const Notice notice = first_notice(rx_buff_from_WiFi_module, n);
    int32_t missing = 0;
    if (notice.state == Notice::kPartial) missing = 1;  // a byte at a time, until the colon
    if (notice.state == Notice::kComplete) missing = notice.data_at + notice.length - n;
    const uint32_t elapsed = HAL_GetTick() - start;
    if (missing <= 0 || n >= kMaxText || elapsed >= kCompletionWindow) return;
    receive_more_from_wifi(n, missing < kMaxText - n ? missing : kMaxText - n, kCompletionWindow - elapsed);
    if (burst_length(rx_buff_from_WiFi_module) == n) return;  // the time ran out with nothing more
  }
}

// The link a response goes to, where the burst has no complete notice. When its first
// "+IPD," names a single-digit link, that is the client's link even if the burst does not
// begin with the connection notice (announced in an earlier window, another link's CLOSED
// first, or the CR LF before "+IPD"). Otherwise the ID from the burst's first byte.
static int32_t response_link(const uint8_t* burst, int32_t n, int32_t first_byte_id) {
  const uint8_t* notice = find_text(burst, n, "+IPD,");
  if (notice == nullptr) return first_byte_id;
  const int32_t at = static_cast<int32_t>(notice - burst) + 5;
  if (at + 1 < n && burst[at] >= '0' && burst[at] <= '9' && burst[at + 1] == ',') return burst[at] - '0';
  return first_byte_id;
}

// A status line: on the display at (32, y), then its first `console_chars` characters (all of
// them when negative) and CR LF on the console.
static void show_status(UG_U16 y, const char* text, int console_chars) {
  LCD_PutStr(32, y, text, DEFAULT_FONT, C_YELLOW, C_BLACK);
  sendToHostPC("%.*s\r\n", console_chars, text);
}

// One request burst that carries "+IPD": its outcome on the display, the console, LD2 and the
// response, in that order. The control is looked for in `text`, its `n` bytes: the data of the
// burst's first notice, whose link is answered, or the whole burst when it has no complete one.
// The display lines of the controls end in two blanks, which the console leaves out.
static void dispatch(const uint8_t* text, int32_t n, int32_t link) {
  const char* const invalid = "Received invalid ctrl";
  const uint8_t* p_effect = find_text(text, n, "effect=");
  if (p_effect != nullptr) {
    show_status(80, "Received control via WiFi", -1);
    const int32_t at = static_cast<int32_t>(p_effect - text) + 7;
    const uint8_t control = at < n ? text[at] : 0;
    if (control == '1' || control == '2') {
      const bool on = control == '1';
      show_status(96, on ? "Control received: 1  " : "Control received: 2  ", 19);
      HAL_GPIO_WritePin(LD2_GPIO_Port, LD2_Pin, on ? GPIO_PIN_SET : GPIO_PIN_RESET);
      sendHTTPResponse(link, on ? "LED on Nucleo ON" : "LED on Nucleo OFF", 1);
      return;
    }
  }
  show_status(96, invalid, -1);
  sendHTTPResponse(link, invalid, 1);
}

// The request of a burst with "+IPD": what dispatch() looks at and the link it answers.
static void dispatch_burst(const uint8_t* burst, int32_t n, int32_t first_byte_id) {
  const Notice notice = first_notice(burst, n);
  if (notice.state != Notice::kComplete) {
    dispatch(burst, n, response_link(burst, n, first_byte_id));
    return;
  }
  const int32_t end = notice.data_at + notice.length < n ? notice.data_at + notice.length : n;
  dispatch(burst + notice.data_at, end - notice.data_at, notice.link);
}

int main(void) {
  uint8_t first_byte = 0;
  int32_t connectionId = 0;
  int32_t debug = 1;

  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_USART2_UART_Init();
  MX_SPI1_Init();
  MX_USART1_UART_Init();
  LCD_init();
  UG_FillScreen(C_BLUE);
  LCD_PutStr(32, 32, "WiFi ESP8266 Module", DEFAULT_FONT, C_YELLOW, C_BLACK);
  LCD_PutStr(32, 48, "Initialization...", DEFAULT_FONT, C_YELLOW, C_BLACK);
  wifi_esp8266_init();
  LCD_PutStr(32, 64, "WiFi module ready!", DEFAULT_FONT, C_YELLOW, C_BLACK);

  while (1) {
    readFromWiFi(kLoopWindow, 0);
    complete_split_request();
    wifi_receive_n = burst_length(rx_buff_from_WiFi_module);
    if (wifi_receive_n <= 0) continue;
    first_byte = rx_buff_from_WiFi_module[0];
    connectionId = first_byte - 48;
    if (debug == 1) sendToHostPC("connectionID: %4d \r\n", static_cast<int>(connectionId));
    const uint8_t* p_ipd = find_text(rx_buff_from_WiFi_module, wifi_receive_n, "+IPD");
    if (p_ipd == nullptr) continue;
    dispatch_burst(rx_buff_from_WiFi_module, wifi_receive_n, connectionId);
  }
}

// =============================================================================================
// Board support: clock tree, pins, peripherals and the one place failed set-up ends.
// =============================================================================================

UART_HandleTypeDef huart1;
UART_HandleTypeDef huart2;
SPI_HandleTypeDef hspi1;

// 16 MHz from HSI, all buses undivided, both USARTs on their bus clocks.
void SystemClock_Config(void) {
  RCC_OscInitTypeDef RCC_OscInitStruct = {};
  RCC_ClkInitTypeDef RCC_ClkInitStruct = {};
  RCC_PeriphCLKInitTypeDef PeriphClkInit = {};

  // Range 1 is needed for 16 MHz at zero wait states; the switch does not wait for VOSF.
  HAL_PWREx_ControlVoltageScaling(PWR_REGULATOR_VOLTAGE_SCALE1);

  RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSI;
  RCC_OscInitStruct.HSIState = RCC_HSI_ON;
  RCC_OscInitStruct.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
  RCC_OscInitStruct.PLL.PLLState = RCC_PLL_NONE;
  if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) {
    Error_Handler();
  }

  RCC_ClkInitStruct.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_HSI;
  RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
  RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV1;
  RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV1;
  if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_0) != HAL_OK) {
    Error_Handler();
  }

  PeriphClkInit.PeriphClockSelection = RCC_PERIPHCLK_USART1 | RCC_PERIPHCLK_USART2;
  PeriphClkInit.Usart1ClockSelection = RCC_USART1CLKSOURCE_PCLK2;
  PeriphClkInit.Usart2ClockSelection = RCC_USART2CLKSOURCE_PCLK1;
  if (HAL_RCCEx_PeriphCLKConfig(&PeriphClkInit) != HAL_OK) {
    Error_Handler();
  }
}

// Both serial links: 8 data bits, no parity, 1 stop bit, no flow control, 16-times oversampling.
static void init_uart_8n1(UART_HandleTypeDef* huart, USART_TypeDef* instance, uint32_t baud) {
  huart->Instance = instance;
  huart->Init.BaudRate = baud;
  huart->Init.WordLength = UART_WORDLENGTH_8B;
  huart->Init.StopBits = UART_STOPBITS_1;
  huart->Init.Parity = UART_PARITY_NONE;
  huart->Init.Mode = UART_MODE_TX_RX;
  huart->Init.HwFlowCtl = UART_HWCONTROL_NONE;
  huart->Init.OverSampling = UART_OVERSAMPLING_16;
  huart->Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
  huart->AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
  if (HAL_UART_Init(huart) != HAL_OK) {
    Error_Handler();
  }
}

// Console link to the host PC through the debug probe.
void MX_USART2_UART_Init(void) { init_uart_8n1(&huart2, USART2, 115200); }

// Display link: 4 MHz master, SPI mode 2, 8-bit frames until the display driver switches them.
void MX_SPI1_Init(void) {
  hspi1.Instance = SPI1;
  hspi1.Init.Mode = SPI_MODE_MASTER;
  hspi1.Init.Direction = SPI_DIRECTION_2LINES;
  hspi1.Init.DataSize = SPI_DATASIZE_8BIT;
  hspi1.Init.CLKPolarity = SPI_POLARITY_HIGH;
  hspi1.Init.CLKPhase = SPI_PHASE_1EDGE;
  hspi1.Init.NSS = SPI_NSS_SOFT;
  hspi1.Init.BaudRatePrescaler = SPI_BAUDRATEPRESCALER_4;
  hspi1.Init.FirstBit = SPI_FIRSTBIT_MSB;
  hspi1.Init.TIMode = SPI_TIMODE_DISABLE;
  hspi1.Init.CRCCalculation = SPI_CRCCALCULATION_DISABLE;
  hspi1.Init.CRCPolynomial = 7;
  if (HAL_SPI_Init(&hspi1) != HAL_OK) {
    Error_Handler();
  }
}

// AT-command link to the ESP8266; its receive runs in USART1's interrupt, into wifi_rx_ring.
void MX_USART1_UART_Init(void) {
  init_uart_8n1(&huart1, USART1, 9600);
  if (HAL_UART_StartRxRing(&huart1, &wifi_rx_ring, wifi_rx_storage, kWifiRingSize) != HAL_OK) {
    Error_Handler();
  }
}

// LED, display control lines (each driven low before it becomes an output) and the user button.
void MX_GPIO_Init(void) {
  GPIO_InitTypeDef GPIO_InitStruct = {};

  __HAL_RCC_GPIOC_CLK_ENABLE();
  __HAL_RCC_GPIOH_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();

  HAL_GPIO_WritePin(GPIOA, LD2_Pin | LCD_D_C_Pin, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(LCD_RST_GPIO_Port, LCD_RST_Pin, GPIO_PIN_RESET);
  HAL_GPIO_WritePin(LCD_CS_GPIO_Port, LCD_CS_Pin, GPIO_PIN_RESET);

  GPIO_InitStruct.Pin = B1_Pin;
  GPIO_InitStruct.Mode = GPIO_MODE_IT_FALLING;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(B1_GPIO_Port, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = LD2_Pin | LCD_D_C_Pin;
  GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = LCD_RST_Pin;
  HAL_GPIO_Init(LCD_RST_GPIO_Port, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = LCD_CS_Pin;
  HAL_GPIO_Init(LCD_CS_GPIO_Port, &GPIO_InitStruct);
}

// Every failed set-up step ends here: interrupts masked (the tick stops), no report, until reset.
void Error_Handler(void) {
  __disable_irq();
  while (1) {
    __NOP();
  }
}

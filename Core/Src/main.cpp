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
// while the firmware is busy elsewhere waits for the next receive. At 960 characters a second
// (10 bits at 9600 baud), with the console at 86.8 us a character, the stretches between two
// receives on the link are:
// - idle pass: at most the connectionID line (21 characters, 1.8 ms): 2 characters;
// - a request, before the send command's window: the connectionID line, two status lines drawn,
//   two console lines and the send command (at most 18 bytes), about 50 ms: 50 characters;
// - between two windows of an exchange: the echo of what the window got (two banners and at most
//   1023 characters, 99.4 ms) and the next command or the response (at most 119 bytes, 124 ms):
//   224 ms, 215 characters;
// - after the response's window: its echo and the summary, about 125 ms: 120 characters;
// - the bring-up's 1 s pauses: 960 characters at most, and only the last one (after the server
//   is up) can bring client traffic.
// 512 bytes hold every stretch after the bring-up twice over and half of that last pause; 1024
// would not fit the static RAM budget. A ring that overflows ends the next receive early, as the
// UART's overrun did; the notice it cut is then served from what arrived (its request line comes
// first) and the next one is looked for behind the gap.
static constexpr uint32_t kWifiRingSize = 512;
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

// ---- Request notices ---------------------------------------------------------------------------

// Every "+IPD" notice the module sends, in whichever receive it comes (the control loop's window,
// a window of a module command, behind another notice), is kept as a request until the loop
// serves it: its link and what its request asks for, a few bytes. Requests are served one at a
// time in the order their notices came; a link the module reports closed ("N,CLOSED") before its
// turn is dropped. The module holds at most five links (0 to 4), so one request per link is kept:
// a second notice on a link that already waits carries the rest of the same request (a segment of
// a long one) or a request on a connection that is closed once the first is answered.
struct PendingRequest {
  int16_t link;     // a burst without a well-formed notice names its link by its first byte
  bool has_effect;  // "effect=" is in the request line, or else in the body
  uint8_t control;  // the character after it; 0 when the notice's data ends right behind it
};
static constexpr int32_t kMaxPending = 5;
static PendingRequest pending_requests[kMaxPending];
static int32_t pending_count;

// Indexes below are under pending_count, which is at most kMaxPending.
static void add_pending(const PendingRequest& request) {
  for (int32_t i = 0; i < pending_count; ++i) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
    if (pending_requests[i].link == request.link) return;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
  if (pending_count < kMaxPending) pending_requests[pending_count++] = request;
}

static void drop_pending(int32_t link) {
  int32_t kept = 0;
  for (int32_t i = 0; i < pending_count; ++i) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index)
    if (pending_requests[i].link != link) pending_requests[kept++] = pending_requests[i];
  }
  pending_count = kept;
}

static PendingRequest take_pending(void) {
  const PendingRequest first = pending_requests[0];
  drop_pending(first.link);
  return first;
}

static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// How much of `text` the bytes seen so far end in, after one more byte `c`, when before it they
// ended in its first `matched` characters (the longest such prefix; `text` is short).
static uint8_t match_step(const char* text, uint8_t matched, uint8_t c) {
  for (;;) {
    if (static_cast<uint8_t>(text[matched]) == c) return static_cast<uint8_t>(matched + 1);
    if (matched == 0) return 0;
    uint8_t k = static_cast<uint8_t>(matched - 1);
    while (k > 0 && memcmp(text, text + matched - k, k) != 0) --k;
    matched = k;
  }
}

// Follows the module's traffic byte by byte, across receives: "+IPD,<link>,<length>:" and the
// data it announces, and "<link>,CLOSED" at the start of a line. In the data, the control is read
// from the request line (up to its first CR or LF) and, when that has no "effect=", from the
// body (behind the empty line that ends the headers); never from a header, so a request for the
// page's icon whose Referer names the page with its control switches nothing.
struct NoticeScanner {
  enum Phase : uint8_t { kHunt, kLink, kComma, kLength, kData };
  enum Part : uint8_t { kRequestLine, kHeaders, kBody };
  static constexpr uint8_t kMidLine = 0xFF;
  Phase phase;
  uint8_t ipd_matched;     // of "+IPD," while hunting
  uint8_t closed_matched;  // of "D,CLOSED": 0 at a line's start, kMidLine elsewhere
  uint8_t closed_link;
  PendingRequest request;  // of the notice being read
  int32_t remaining;       // its data bytes still to come; -1 before the length's first digit
  Part part;
  uint8_t effect_matched;  // of "effect="
  uint8_t line_ends;       // LFs in a row, CRs between them not counted
  int32_t notices;         // notices whose data began in the latest receive
  int16_t serving;         // the link of the request being served
  bool serving_closed;     // its "N,CLOSED" has come
};
static NoticeScanner scanner;

static void follow_closed(uint8_t c) {
  static constexpr char kClosed[] = ",CLOSED";  // behind the link's digit
  uint8_t& m = scanner.closed_matched;
  if (m == 0) {
    scanner.closed_link = static_cast<uint8_t>(c - '0');
    m = is_digit(c) ? 1 : NoticeScanner::kMidLine;
  } else if (m != NoticeScanner::kMidLine) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): m is 1 to 7 here
    m = static_cast<uint8_t>(kClosed[m - 1]) == c ? static_cast<uint8_t>(m + 1) : NoticeScanner::kMidLine;
    if (m == sizeof kClosed) {
      drop_pending(scanner.closed_link);
      if (scanner.closed_link == scanner.serving) scanner.serving_closed = true;
      m = NoticeScanner::kMidLine;
    }
  }
  if (c == '\n') m = 0;
}

static void finish_notice(void) {
  PendingRequest& r = scanner.request;
  if (!r.has_effect && scanner.effect_matched == 7) r.has_effect = true;  // the data ends behind "effect="
  add_pending(r);
  scanner.phase = NoticeScanner::kHunt;
  scanner.closed_matched = 0;
}

static void take_data_byte(uint8_t c) {
  PendingRequest& r = scanner.request;
  if (!r.has_effect && scanner.part != NoticeScanner::kHeaders) {
    if (scanner.effect_matched == 7) {
      r.has_effect = true;
      r.control = c;
    } else if (scanner.part == NoticeScanner::kRequestLine && (c == '\r' || c == '\n')) {
      scanner.part = NoticeScanner::kHeaders;
      scanner.effect_matched = 0;
    } else {
      scanner.effect_matched = match_step("effect=", scanner.effect_matched, c);
    }
  }
  if (c == '\n') {
    if (++scanner.line_ends == 2 && scanner.part == NoticeScanner::kHeaders) scanner.part = NoticeScanner::kBody;
  } else if (c != '\r') {
    scanner.line_ends = 0;
  }
  if (--scanner.remaining == 0) finish_notice();
}

static void begin_data(void) {
  scanner.part = NoticeScanner::kRequestLine;
  scanner.effect_matched = 0;
  scanner.line_ends = 0;
  ++scanner.notices;
  scanner.phase = NoticeScanner::kData;
  if (scanner.remaining == 0) finish_notice();
}

static void hunt(uint8_t c) {
  follow_closed(c);
  scanner.ipd_matched = match_step("+IPD,", scanner.ipd_matched, c);
  if (scanner.ipd_matched == 5) {
    scanner.ipd_matched = 0;
    scanner.phase = NoticeScanner::kLink;
  }
}

// The notice's fields: the link exactly one digit, the length at least one (held to 99999).
// Text that is not a notice of that form is hunted through again.
static void take_byte(uint8_t c) {
  const NoticeScanner::Phase phase = scanner.phase;
  if (phase == NoticeScanner::kData) {
    take_data_byte(c);
    return;
  }
  if (phase == NoticeScanner::kLink && is_digit(c)) {
    scanner.request = PendingRequest{static_cast<int16_t>(c - '0'), false, 0};
    scanner.phase = NoticeScanner::kComma;
    return;
  }
  if (phase == NoticeScanner::kComma && c == ',') {
    scanner.remaining = -1;
    scanner.phase = NoticeScanner::kLength;
    return;
  }
  if (phase == NoticeScanner::kLength && is_digit(c)) {
    const int32_t next = (scanner.remaining < 0 ? 0 : scanner.remaining * 10) + (c - '0');
    scanner.remaining = next > 99999 ? 99999 : next;
    return;
  }
  if (phase == NoticeScanner::kLength && c == ':' && scanner.remaining >= 0) {
    begin_data();
    return;
  }
  scanner.phase = NoticeScanner::kHunt;
  hunt(c);
}

// Scans the receive buffer from `from` to its first zero byte; returns where it stopped.
static int32_t scan_from(int32_t from) {
  int32_t i = from;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-constant-array-index): i < BUFF_SIZE
  for (; i < BUFF_SIZE && rx_buff_from_WiFi_module[i] != 0; ++i) take_byte(rx_buff_from_WiFi_module[i]);
  return i;
}

static bool inside_notice(void) { return scanner.phase != NoticeScanner::kHunt || scanner.ipd_matched != 0; }

// Receives at most `count` bytes into the receive buffer from `at` within `timeout` and scans
// them; returns where the scan stopped. `cut`: the burst did not end with the time or the count
// but at a zero byte the module sent (nothing behind it is looked at) or where the ring lost
// characters (what was behind them is gone).
static int32_t receive_and_scan(int32_t at, int32_t count, uint32_t timeout, bool& cut) {
  const uint32_t taken = wifi_rx_ring.Tail;
  HAL_UART_Receive(&huart1, rx_buff_from_WiFi_module + at, static_cast<uint16_t>(count), timeout);
  const int32_t end = scan_from(at);
  cut = static_cast<int32_t>(wifi_rx_ring.Tail - taken) > end - at || (huart1.ErrorCode & HAL_UART_ERROR_ORE) != 0U;
  return end;
}

// Every receive on the module link, into the buffer the caller has zeroed: what the module sends
// within `timeout`, its notices taken in. A notice the window's end cut is read on right behind
// the burst, without clearing it, until it is in, the buffer holds 1023 bytes, or
// kCompletionWindow has passed; a notice that stays cut ends where its burst does.
static void receive_from_wifi(uint32_t timeout) {
  scanner.notices = 0;
  bool cut = false;
  int32_t n = receive_and_scan(0, BUFF_SIZE, timeout, cut);
  const uint32_t start = HAL_GetTick();
  while (!cut && inside_notice() && n < kMaxText) {
    const uint32_t elapsed = HAL_GetTick() - start;
    if (elapsed >= kCompletionWindow) break;
    const int32_t missing = scanner.phase == NoticeScanner::kData ? scanner.remaining : 1;
    const int32_t before = n;
    n = receive_and_scan(n, missing < kMaxText - n ? missing : kMaxText - n, kCompletionWindow - elapsed, cut);
    if (n == before) break;  // the time ran out with nothing more
  }
  if (scanner.phase == NoticeScanner::kData) finish_notice();
  scanner.phase = NoticeScanner::kHunt;
  scanner.ipd_matched = 0;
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
  receive_from_wifi(timeout);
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
  receive_from_wifi(timeout);
  if (debug != 0) {
    echo_received("\r\n<-------- START response to sendCommandToWiFi() -------->\r\n",
                  "\r\n>-------- END response to sendCommandToWiFi() --------<\r\n");
  }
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
// Kept a function of its own although it has one caller, so that a debugger on the board can
// stop in it by name.
__attribute__((noinline)) void sendHTTPResponse(int32_t connectionId, const char* content, int32_t debug) {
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

// A status line: on the display at (32, y), then its first `console_chars` characters (all of
// them when negative) and CR LF on the console.
static void show_status(UG_U16 y, const char* text, int console_chars) {
  LCD_PutStr(32, y, text, DEFAULT_FONT, C_YELLOW, C_BLACK);
  sendToHostPC("%.*s\r\n", console_chars, text);
}

// One request: its outcome on the display, the console, LD2 and the response on its link, in
// that order, then the link closed, as the response's "Connection: close" says. The display lines
// of the controls end in two blanks, which the console leaves out.
static void serve(const PendingRequest& request) {
  const char* const invalid = "Received invalid ctrl";
  const char* content = invalid;
  if (request.has_effect) show_status(80, "Received control via WiFi", -1);
  if (request.has_effect && (request.control == '1' || request.control == '2')) {
    const bool on = request.control == '1';
    show_status(96, on ? "Control received: 1  " : "Control received: 2  ", 19);
    HAL_GPIO_WritePin(LD2_GPIO_Port, LD2_Pin, on ? GPIO_PIN_SET : GPIO_PIN_RESET);
    content = on ? "LED on Nucleo ON" : "LED on Nucleo OFF";
  } else {
    show_status(96, invalid, -1);
  }
  scanner.serving = request.link;
  scanner.serving_closed = false;
  sendHTTPResponse(request.link, content, 1);
  // Not when the client has closed it already: the module may have given its number to the
  // next client. Nor for a burst without a well-formed notice: its link ID may be no link at all.
  if (scanner.serving_closed || request.link < 0 || request.link > 9) return;
  format_into(AT_cmd_buff, sizeof AT_cmd_buff, "AT+CIPCLOSE=%d\r\n", static_cast<int>(request.link));
  sendCommandToWiFi(AT_cmd_buff, kModuleWindow, 1);
}

// A burst with "+IPD" but no notice of the module's form: the first "effect=" anywhere in it
// decides, and the link is the one its first byte names.
static void serve_burst(const uint8_t* burst, int32_t n, int32_t link) {
  const uint8_t* p_effect = find_text(burst, n, "effect=");
  const int32_t at = p_effect == nullptr ? 0 : static_cast<int32_t>(p_effect - burst) + 7;
  serve(PendingRequest{static_cast<int16_t>(link), p_effect != nullptr, at < n ? burst[at] : uint8_t{0}});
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
    // A request that came while another was served takes a pass of its own, as if it had come
    // alone in an idle window.
    if (pending_count > 0) {
      const PendingRequest request = take_pending();
      connectionId = request.link;
      if (debug == 1) sendToHostPC("connectionID: %4d \r\n", static_cast<int>(connectionId));
      serve(request);
      continue;
    }
    readFromWiFi(kLoopWindow, 0);
    wifi_receive_n = burst_length(rx_buff_from_WiFi_module);
    if (wifi_receive_n <= 0) continue;
    first_byte = rx_buff_from_WiFi_module[0];
    connectionId = first_byte - 48;
    if (debug == 1) sendToHostPC("connectionID: %4d \r\n", static_cast<int>(connectionId));
    const uint8_t* p_ipd = find_text(rx_buff_from_WiFi_module, wifi_receive_n, "+IPD");
    if (p_ipd == nullptr) continue;
    if (scanner.notices == 0) {
      serve_burst(rx_buff_from_WiFi_module, wifi_receive_n, connectionId);
    } else if (pending_count > 0) {  // none when every link of the burst's notices has closed
      serve(take_pending());
    }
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

// ESP8266 AT firmware model: serial side (FIFO, echo, commands) and network side (links, server).
#include "sim/devices/esp8266.h"

#include <charconv>

namespace sim {
namespace {

// Answer times of the real module are a few milliseconds (CWMODE writes flash); the exact
// figures are UNVERIFIED and nothing in netlamp depends on them, only on their being short.
constexpr Duration kQuick = milliseconds(1);
constexpr Duration kAnswer = milliseconds(2);
constexpr Duration kFlashWrite = milliseconds(6);
constexpr Duration kNetworkSend = milliseconds(12);
constexpr Duration kBootLog = milliseconds(40);
constexpr Duration kBootReady = milliseconds(700);

constexpr std::string_view kOk = "\r\nOK\r\n";
constexpr std::string_view kError = "\r\nERROR\r\n";
// The "ERROR" after "link is not valid" is UNVERIFIED.
constexpr std::string_view kLinkNotValid = "link is not valid\r\n\r\nERROR\r\n";
// The soft AP's address is the AT firmware's default; the MAC is made up (Espressif prefix).
constexpr std::string_view kApAddress = "+CIFSR:APIP,\"192.168.4.1\"\r\n+CIFSR:APMAC,\"1a:fe:34:9e:5c:21\"\r\n";
constexpr std::string_view kStaAddress = "+CIFSR:STAIP,\"0.0.0.0\"\r\n+CIFSR:STAMAC,\"18:fe:34:9e:5c:21\"\r\n";
// The boot ROM's log at 74880 baud as a 9600-baud receiver makes it out: a short run of
// garbled characters (no zero byte among them; the real pattern varies).
constexpr uint8_t kBootNoise[] = {0x8C, 0xF2, 0x1C, 0x70, 0x8C, 0x9E, 0xE0, 0x6C,
                                  0x8C, 0xF2, 0x6E, 0x8C, 0x1C, 0x90, 0xE2, 0xEC};

bool parse_int(std::string_view s, int& out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool starts_with(std::string_view s, std::string_view prefix, std::string_view& rest) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  rest = s.substr(prefix.size());
  return true;
}

}  // namespace

Esp8266::Esp8266(Clock& clock, SerialSink* to_mcu, GuestLog* log) : clock_(clock), tx_(clock, kBitRate), log_(log) {
  tx_.connect(to_mcu);
}

void Esp8266::receive_char(uint16_t data, double bit_rate) {
  uint8_t byte = static_cast<uint8_t>(data);
  if (!serial_rate_matches(bit_rate, kBitRate)) {
    if (garbled_++ == 0 && log_ != nullptr)
      log_->report("esp8266", "character sent at %.0f baud but the module listens at %.0f baud", bit_rate, kBitRate);
    byte = 0xFF;  // a receiver at the wrong rate sees a framing error and noise
  }
  fifo_.push_back({byte, clock_.now()});
  fifo_timer_.cancel();
  if (fifo_.size() >= kFifoThreshold) {
    hand_on();
    return;
  }
  fifo_timer_.arm_in(2 * tx_.char_time(), [this] { hand_on(); });
}

void Esp8266::hand_on() {
  std::vector<Rx> batch;
  batch.swap(fifo_);
  bool busy_reported = false;
  for (const Rx& rx : batch) take(rx, busy_reported);
}

void Esp8266::take(const Rx& rx, bool& busy_reported) {
  switch (state_) {
    case State::kCommand: take_command_byte(rx); break;
    case State::kSendData: take_data_byte(rx.byte); break;
    case State::kBusy:
    case State::kSending:
      if (!busy_reported) say(state_ == State::kBusy ? "busy p...\r\n" : "busy s...\r\n");
      busy_reported = true;
      break;
    case State::kRebooting: break;  // the module is starting up and does not listen
  }
}

// Between commands the parser hunts for the "AT" that starts one and drops the bytes before it,
// so a stray text (a payload sent when no send was open) does not spoil the next command; a line
// end met while hunting is answered with ERROR. (Recalled from Espressif's AT firmware, which
// searches for the "AT" head; UNVERIFIED.)
void Esp8266::take_command_byte(const Rx& rx) {
  if (echo_) tx_.send(rx.byte);
  const char c = static_cast<char>(rx.byte);
  if (line_.empty()) {
    const bool head = (head_ == 'A' && c == 'T') || (head_ == 'a' && c == 't');
    if (head) {
      line_ = "AT";
      line_length_ = 2;
      head_ = 0;
    } else if (c == '\n') {
      head_ = 0;
      state_ = State::kBusy;
      answer(std::string(kError), kQuick);
    } else {
      if (c == 'A' || c == 'a') line_start_ = rx.t;
      head_ = c;
    }
    return;
  }
  // The end is the CR LF pair, wherever it falls: a line longer than kMaxLine keeps only its
  // first kMaxLine bytes but is still ended (and refused) by its CR LF.
  const bool ends = c == '\n' && line_last_ == '\r';
  line_last_ = c;
  ++line_length_;
  if (line_.size() < kMaxLine) line_ += c;
  if (!ends) return;
  record({line_start_, rx.t, line_});
  const bool too_long = line_length_ > kMaxLine;
  std::string cmd = too_long ? std::string() : line_.substr(0, line_.size() - 2);
  line_.clear();
  line_length_ = 0;
  line_last_ = 0;
  state_ = State::kBusy;
  execute(cmd);  // an overlong line runs as the empty command: ERROR
}

void Esp8266::record(Command command) { commands_.push(std::move(command)); }

void Esp8266::answer(std::string text, Duration delay) {
  answers_.in(delay, [this, text = std::move(text)] {
    say(text);
    state_ = State::kCommand;
  });
}

void Esp8266::execute(const std::string& line) {
  std::string_view cmd = line, arg;
  int v = 0;
  if (cmd == "AT") {
    answer(std::string(kOk), kQuick);
  } else if (cmd == "ATE0" || cmd == "ATE1") {
    echo_ = cmd == "ATE1";
    answer(std::string(kOk), kQuick);
  } else if (cmd == "AT+RST") {
    reboot();
  } else if (starts_with(cmd, "AT+CWMODE=", arg) && parse_int(arg, v) && v >= 1 && v <= 3) {
    wifi_mode_ = v;
    if (v == 1) {  // the access point goes down and takes its clients with it
      for (int i = 0; i < kLinks; ++i) close_server_side(i);
    }
    answer(std::string(kOk), kFlashWrite);
  } else if (cmd == "AT+CIFSR") {
    std::string text;
    if (wifi_mode_ != 1) text += kApAddress;
    if (wifi_mode_ != 2) text += kStaAddress;
    answer(text + std::string(kOk));
  } else if (!execute_link_command(cmd)) {
    answer(std::string(kError), kQuick);
  }
}

// The commands about connections; false when the line is none of them or malformed.
bool Esp8266::execute_link_command(std::string_view cmd) {
  std::string_view arg;
  int v = 0;
  if (starts_with(cmd, "AT+CIPMUX=", arg) && parse_int(arg, v) && (v == 0 || v == 1)) {
    // Refused while links are open (the real module says "link is builded" first, UNVERIFIED)
    // and, for 0, while the server runs.
    if (any_link() || (v == 0 && server_listening())) return false;
    mux_ = v == 1;
    answer(std::string(kOk));
    return true;
  }
  if (starts_with(cmd, "AT+CIPSERVER=", arg)) {
    const size_t comma = arg.find(',');
    int port = 333;  // the AT firmware's default port
    if (!parse_int(arg.substr(0, comma), v) ||
        (comma != std::string_view::npos && !parse_int(arg.substr(comma + 1), port)))
      return false;
    if (v == 0) {
      server_port_ = 0;
    } else {
      // One server only; asking again while it runs is refused (UNVERIFIED).
      if (v != 1 || !mux_ || server_listening() || port <= 0 || port > 65535) return false;
      server_port_ = port;
    }
    answer(std::string(kOk), milliseconds(3));
    return true;
  }
  if (starts_with(cmd, "AT+CIPSEND=", arg)) {
    start_send(arg);
    return true;
  }
  // "AT+CIPCLOSE=<link>" in multiple-connection mode: Espressif's command reference answers OK;
  // the module reports the link's end before it, as it does for any close ("N,CLOSED", as
  // drivers of the module expect "N,CLOSED" then "OK"). The delay, and "link is not valid" with
  // ERROR for a link that is not open (what AT+CIPSEND answers there), are UNVERIFIED.
  if (starts_with(cmd, "AT+CIPCLOSE=", arg) && parse_int(arg, v)) {
    if (!link_open(v)) {
      answer(std::string(kLinkNotValid));
    } else {
      close_server_side(v);
      answer(std::string(kOk), milliseconds(5));
    }
    return true;
  }
  return false;
}

// "AT+CIPSEND=<link>,<length>" in multiple-connection mode. A link number that parses but names
// no open link, a negative one included, is "link is not valid" (the choice for negative
// numbers is UNVERIFIED); anything else malformed is ERROR.
void Esp8266::start_send(std::string_view args) {
  const size_t comma = args.find(',');
  int link = 0, len = 0;
  if (!mux_ || comma == std::string_view::npos || !parse_int(args.substr(0, comma), link) ||
      !parse_int(args.substr(comma + 1), len) || len < 1 || static_cast<size_t>(len) > kMaxSend) {
    answer(std::string(kError), kQuick);
    return;
  }
  if (!link_open(link)) {
    answer(std::string(kLinkNotValid));
    return;
  }
  send_link_ = link;
  send_len_ = static_cast<size_t>(len);
  send_data_.clear();
  answers_.in(kAnswer, [this] {
    say("\r\nOK\r\n> ");
    state_ = State::kSendData;
  });
}

// Data bytes after the prompt are not echoed; exactly the announced count is taken.
void Esp8266::take_data_byte(uint8_t byte) {
  send_data_ += static_cast<char>(byte);
  if (send_data_.size() == send_len_) finish_send();
}

void Esp8266::finish_send() {
  state_ = State::kSending;
  say("\r\nRecv " + std::to_string(send_len_) + " bytes\r\n");
  answers_.in(kNetworkSend, [this] {
    const int link = send_link_;
    if (link_open(link)) {
      deliver(link);
      say("\r\nSEND OK\r\n");
    } else {
      say("\r\nSEND FAIL\r\n");
    }
    send_data_.clear();
    state_ = State::kCommand;
  });
}

void Esp8266::deliver(int link) {
  std::string& received = links_[link].received;
  if (received.size() >= 2 * kReceivedKept) received.erase(0, received.size() - kReceivedKept);
  received += send_data_;
  touch(link);
  if (on_data_) on_data_(link, send_data_);
}

// AT+RST: "OK", then the module restarts: links, server and multiple-connection mode are gone
// (the WiFi mode stays, it is in flash), the boot log passes, and "ready" follows.
void Esp8266::reboot() {
  answers_.in(kAnswer, [this] {
    say(kOk);
    state_ = State::kRebooting;
    for (int i = 0; i < kLinks; ++i) {
      if (links_[i].state == LinkState::kFree) continue;
      free_link(i);
      if (on_closed_) on_closed_(i);
    }
    server_port_ = 0;
    mux_ = false;
    echo_ = true;
  });
  answers_.in(kAnswer + kBootLog, [this] { tx_.send(kBootNoise, sizeof kBootNoise); });
  answers_.in(kBootReady, [this] {
    fifo_.clear();
    line_.clear();
    line_length_ = 0;
    line_last_ = 0;
    head_ = 0;
    say("\r\nready\r\n");
    state_ = State::kCommand;
  });
}

}  // namespace sim

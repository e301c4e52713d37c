// ESP8266 WiFi module running Espressif's AT firmware, as the MCU sees it on its serial line.
#pragma once

#include <array>
#include <deque>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/guest_log.h"
#include "sim/core/history.h"
#include "sim/core/serial.h"
#include "sim/core/timer.h"

namespace sim {

// The module talks 9600 baud 8N1 with no flow control. Bytes from the MCU pass through the
// module's UART receive FIFO, which its firmware empties when the line has been idle for two
// character times or when kFifoThreshold characters wait; only then are they echoed and acted
// upon. So the echo of a command comes back after the command has left the MCU, not under it.
// (The FIFO hand-on is how the ESP8266's UART driver works; the two figures are UNVERIFIED.)
//
// Its network side is an API: a test or the TCP bridge of netlamp-sim connects clients to the
// soft access point's TCP server, sends their bytes and reads what the firmware sent them.
//
// Simplifications, where the firmware cannot tell: the module is already booted at power-up
// (it has been powered before the MCU was reset); the boot log after AT+RST, sent at 74880
// baud on the real module, arrives here as a few garbled bytes at 9600; stations joining the
// access point (+STA_CONNECTED) are not announced; only the commands netlamp uses and a few
// neighbours (ATE0/ATE1, AT+CIPCLOSE) are known, every other line (an empty one too) is
// answered with ERROR. UNVERIFIED against a real module, beside what the code marks: the
// answer delays, data after the ">" prompt not being echoed, and "busy p..."/"busy s..." once
// for each batch of bytes the module could not take.
class Esp8266 : public SerialDevice {
 public:
  static constexpr int kLinks = 5;
  static constexpr double kBitRate = 9600.0;
  static constexpr size_t kFifoThreshold = 100;
  // Espressif's AT documentation: "the total length of an AT command cannot be longer than 256
  // bytes". That CR LF counts, and that a longer line is answered ERROR at its CR LF (what users
  // of the AT firmware report) rather than ignored, is UNVERIFIED; either way the parser goes on.
  static constexpr size_t kMaxLine = 256;
  static constexpr size_t kMaxSend = 2048;
  static constexpr size_t kSegment = 1460;  // TCP payload of one +IPD notice at most
  // Per link: the receive buffer of Espressif's AT firmware, 5744 bytes by its documentation of
  // the passive receive mode (the default TCP receive window of its network stack). That the
  // active mode holds no more per link is UNVERIFIED.
  static constexpr size_t kLinkBuffer = 5744;
  static constexpr size_t kWindowStep = kSegment < kLinkBuffer / 2 ? kSegment : kLinkBuffer / 2;
  // Notices waiting for the UART beyond which no new connection is taken (a flood of connects
  // and closes must not queue output without bound); one segment in flight never reaches it.
  static constexpr size_t kNoticeBacklog = kSegment + 64;
  static constexpr size_t kReceivedKept = size_t{64} * 1024;
  static constexpr Duration kLinkIdleTimeout = seconds(180);
  static constexpr size_t kCommandsKept = 512;

  // One command line as the module received it, CR LF included, with the times its first and
  // last byte arrived on the line. Of a line longer than kMaxLine only its first kMaxLine bytes.
  struct Command {
    Duration start;
    Duration end;
    std::string text;
  };

  // `log`: where a character the MCU sends at another rate than the module's is reported (once,
  // as the console does); none in the model's own tests.
  explicit Esp8266(Clock& clock, SerialSink* to_mcu = nullptr, GuestLog* log = nullptr);
  Esp8266(const Esp8266&) = delete;
  Esp8266& operator=(const Esp8266&) = delete;

  // The module's TX line: where its bytes go (the MCU's USART RX).
  void connect_tx(SerialSink* to_mcu) { tx_.connect(to_mcu); }
  // A probe on the module's TX line (the MCU's RX), for a recorder of the pins.
  void tap_tx(SerialTap* tap) override { tx_.tap(tap); }
  // The module's RX line: a byte from the MCU whose stop bit has just completed.
  void receive_char(uint16_t data, double bit_rate) override;

  // ---- Network side ----
  // The soft AP's TCP server and its links, as a client on the access point meets them. Each link
  // holds at most kLinkBuffer bytes of the client's data that have not yet gone out on the UART:
  // the module takes from a connection only as its buffer empties (TCP flow control), passes the
  // data on one "+IPD" notice per segment, and keeps nothing else for the MCU without bound.
  //
  // A client opens a TCP connection to the server: the lowest free link, announced to the MCU as
  // "N,CONNECT". -1 when the module does not accept one now (see accepting()) or all five links
  // are taken (a link whose "N,CLOSED" is still to come is not free yet).
  int connect();
  // A server listens, the access point is up, the module is not restarting and its UART is not
  // backed up with notices: a connection would be taken now. Until then a client waits.
  bool accepting() const;
  // How many bytes the link takes now: 0 when it is not open, the client has shut down its
  // sending side, or the buffer has less room than kWindowStep (as a TCP receiver opens its
  // window only in worthwhile steps, RFC 1122 4.2.3.3).
  size_t client_room(int link) const;
  // The client sends bytes: the module takes as many as client_room() allows and returns how
  // many; each taken piece becomes "\r\n+IPD,N,LEN:" and up to kSegment bytes on the UART.
  size_t client_send(int link, std::string_view bytes);
  // The client has gone, or has only shut down its sending side (a TCP half-close): the SDK's TCP
  // layer under the AT firmware closes the connection as soon as the client's FIN arrives
  // (espconn_server_recv with no data), so the module ends the link either way and a client that
  // half-closed gets no answer. What the link still holds for the MCU goes out first, then
  // "N,CLOSED": as the AT documentation says for buffered data in its passive receive mode (it
  // stays readable after a disconnection, and CLOSED comes after it); that the active mode used
  // here does the same is UNVERIFIED. So a close keeps the UART busy for at most what the buffer
  // holds, about kLinkBuffer characters' time.
  void client_close(int link);
  bool link_open(int link) const;
  // The client's bytes the link holds that have not yet gone out on the UART.
  size_t link_held(int link) const;
  // What the firmware has sent to the client on this link since it connected: the last
  // kReceivedKept bytes at least (older ones are dropped in steps, so a long link stays bounded).
  const std::string& client_received(int link) const;
  bool server_listening() const { return server_port_ > 0; }
  int server_port() const { return server_port_; }
  // Called when the module has delivered data of a send to the client (at "SEND OK").
  void on_client_data(std::function<void(int link, std::string_view bytes)> fn) { on_data_ = std::move(fn); }
  // Called when the module itself ends a link (AT+CIPCLOSE, a restart, the idle time-out); what
  // it delivered before is passed first.
  void on_link_closed(std::function<void(int link)> fn) { on_closed_ = std::move(fn); }

  // ---- For tests ----
  // The latest command lines: at least the last kCommandsKept, older ones are dropped in steps
  // (commands_dropped() counts them), so a long run keeps a bounded history.
  const std::vector<Command>& commands() const { return commands_.items(); }
  uint64_t commands_dropped() const { return commands_.dropped(); }
  // Raw bytes on the module's TX line at its pace, as if its firmware had sent them.
  void inject(std::string_view bytes) { tx_.send(bytes.data(), bytes.size()); }
  bool tx_idle() const { return tx_.idle(); }
  int wifi_mode() const { return wifi_mode_; }
  bool multiple_connections() const { return mux_; }
  bool echo() const { return echo_; }
  // Characters that arrived at a bit rate the module's UART cannot read.
  uint64_t garbled_chars() const { return garbled_; }

 private:
  enum class State { kCommand, kBusy, kRebooting, kSendData, kSending };
  enum class LinkState {
    kFree,
    kOpen,
    kDraining,  // the client has gone; held data still goes out, then "N,CLOSED"
  };
  struct Link {
    LinkState state = LinkState::kFree;
    std::deque<std::string> segments;  // taken from the client, not yet on the UART
    size_t held = 0;                   // their bytes
    std::string received;
  };
  struct Rx {
    uint8_t byte;
    Duration t;
  };

  void hand_on();
  void take(const Rx& rx, bool& busy_reported);
  void take_command_byte(const Rx& rx);
  void take_data_byte(uint8_t byte);
  void record(Command command);
  void execute(const std::string& line);
  void answer(std::string text, Duration delay = milliseconds(2));
  bool execute_link_command(std::string_view cmd);
  void start_send(std::string_view args);
  void finish_send();
  void deliver(int link);
  void close_server_side(int link);
  void free_link(int link);
  bool any_link() const;
  void pump();
  void schedule_pump();
  void reboot();
  void touch(int link);
  void say(std::string_view text) { tx_.send(text.data(), text.size()); }

  Clock& clock_;
  SerialTransmitter tx_;
  State state_ = State::kCommand;
  std::vector<Rx> fifo_;
  Timer fifo_timer_{clock_};  // hands a part-filled receive FIFO on
  Timers answers_{clock_};    // what the module says or does after a delay
  std::string line_;          // the first kMaxLine bytes of the line being received
  size_t line_length_ = 0;    // all its bytes, kept or not
  char line_last_ = 0;        // its latest byte, to see CR LF when the rest is no longer kept
  Duration line_start_{0};
  char head_ = 0;  // the byte before, while the command parser hunts for "AT"
  History<Command> commands_{kCommandsKept};
  bool echo_ = true;
  bool mux_ = false;
  int wifi_mode_ = 2;  // stored in the module's flash; 2 (soft AP) as delivered
  int server_port_ = 0;
  int send_link_ = -1;
  size_t send_len_ = 0;
  std::string send_data_;
  std::array<Link, kLinks> links_{};
  std::array<Timer, kLinks> idle_timers_ = make_timers(clock_, std::make_index_sequence<kLinks>());
  Timer pump_timer_{clock_};
  int pump_next_ = 0;  // links take turns on the UART
  uint64_t garbled_ = 0;
  GuestLog* log_ = nullptr;
  std::function<void(int, std::string_view)> on_data_;
  std::function<void(int)> on_closed_;
};

}  // namespace sim

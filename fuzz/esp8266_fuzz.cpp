// libFuzzer harness of the ESP8266 model: its AT command parser and its link layer, driven from
// both sides at once. The input is a stream of operations: bytes or whole commands from the MCU,
// a character at a rate the module cannot read, a client that connects, sends (bytes, or one byte
// repeated, to fill a link), half-closes or closes, and time that passes (fuzz/esp8266_seeds.py
// writes seeds in this encoding). After each operation, and after the last one, the harness
// checks what must hold after any traffic:
// - liveness: with the clients gone and the module quiet, an MCU that ends the line it may have
//   left open (and, if the module still waits for the data of a send, completes it) gets "OK"
//   for "AT";
// - the module goes quiet at all, and sends the MCU no more than the traffic accounts for;
// - the link layer reports data and closes only for links that exist and were open, no send
//   delivers more than a send may carry, a client's send is taken as far as the link's window
//   allows and no further, and no link holds more than its buffer.
// A broken invariant aborts with a message, so libFuzzer keeps the input as a crash.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/input.h"
#include "tests/common/serial_recorder.h"
#include "sim/core/clock.h"
#include "sim/core/serial.h"
#include "sim/devices/esp8266.h"

namespace {

using fuzz::printable;
using sim::Duration;
using sim::Esp8266;
using sim::milliseconds;
using sim::seconds;

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "esp8266_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// What the module may send the MCU for each thing that happens, generously: the echo and one
// "busy p..." per character, the longest answer (AT+CIFSR in mode 3, "Recv N bytes" and
// "SEND OK", the boot log and "ready") per line end, "N,CONNECT" and later "N,CLOSED" per
// connection, the data and its "+IPD,N,LEN:" head per segment of a client's bytes.
constexpr size_t kPerChar = 1 + 11;
constexpr size_t kPerLineEnd = 160;
constexpr size_t kPerConnect = 24;
constexpr size_t kPerSegment = 24;

class Session {
 public:
  Session() : mcu_tx_(clock_, Esp8266::kBitRate), module_(clock_, &mcu_) {
    mcu_tx_.connect(&module_);
    module_.on_client_data([this](int link, std::string_view bytes) {
      if (link < 0 || link >= Esp8266::kLinks) fail("data delivered to a link out of range", std::to_string(link));
      if (!was_open_[link]) fail("data delivered to a link no client opened", std::to_string(link));
      if (bytes.empty() || bytes.size() > Esp8266::kMaxSend)
        fail("a send delivered a size no AT+CIPSEND allows", std::to_string(bytes.size()));
    });
    module_.on_link_closed([this](int link) {
      if (link < 0 || link >= Esp8266::kLinks) fail("a link out of range closed", std::to_string(link));
      if (!was_open_[link]) fail("a link closed that no client opened", std::to_string(link));
    });
  }

  void play(fuzz::Input& in) {
    while (!in.empty()) {
      switch (in.byte() % 8) {
        case 0:
        case 1: mcu_sends(in.bytes(in.byte() % 64 + 1)); break;
        case 2: mcu_sends(command(in)); break;
        case 3: {  // a character at the boot ROM's rate
          const uint8_t c = in.byte();
          module_.receive_char(c, 74880.0);
          allow_ += kPerChar;
          break;
        }
        case 4: {
          const int link = module_.connect();
          if (link >= Esp8266::kLinks) fail("connect() gave a link out of range", std::to_string(link));
          if (link >= 0) {
            if (!module_.link_open(link)) fail("a new link is not open", std::to_string(link));
            was_open_[link] = true;
          }
          allow_ += kPerConnect;
          break;
        }
        case 5: {  // as much as the link's window takes now (none when it is not open)
          // Bytes from the input, or (the link's top bit set) one byte repeated, so that a short
          // input can fill a link's buffer.
          const uint8_t how = in.byte();
          const int link = (how & 0x7F) % (Esp8266::kLinks + 1);
          const size_t n = in.u16() % 6000 + 1;
          const std::string fill = how & 0x80 ? std::string(n, static_cast<char>(in.byte())) : std::string();
          const std::string_view bytes = how & 0x80 ? std::string_view(fill) : in.bytes(n);
          const size_t room = module_.client_room(link);
          if (room > 0 && !module_.link_open(link)) fail("a link that is not open has room", std::to_string(link));
          const size_t taken = module_.client_send(link, bytes);
          if (taken != std::min(room, bytes.size()))
            fail(
                "client_send() took other than the room it had",
                std::to_string(taken) + " of " + std::to_string(bytes.size()) + " bytes, room " + std::to_string(room));
          if (module_.link_held(link) > Esp8266::kLinkBuffer)
            fail("a link holds more than its buffer", std::to_string(module_.link_held(link)));
          if (taken > 0) allow_ += taken + kPerSegment * (taken / Esp8266::kSegment + 1);
          break;
        }
        case 6: {  // the client goes (it closes, or shuts down its sending side)
          const int link = in.byte() % (Esp8266::kLinks + 1);
          module_.client_close(link);
          if (module_.link_open(link)) fail("a closed link is still open", std::to_string(link));
          break;
        }
        case 7: {  // up to a quarter of a second in fine steps, or up to 220 s in coarse ones
          const uint8_t b = in.byte();
          run(b < 250 ? milliseconds(b) : seconds(40 * (b - 249)));
          break;
        }
      }
      check_links();
    }
  }

  // The checks after the traffic (see the top of the file).
  void check_after() {
    // The clients go first: what their links hold drains, and no idle time-out or half-closed
    // link can end a link (a "N,CLOSED") in the middle of the answer looked at.
    for (int link = 0; link < Esp8266::kLinks; ++link) module_.client_close(link);
    settle("after the traffic");
    for (int round = 0; round < 3; ++round) {
      mcu_sends("\r\n");
      settle("after a line end");
      const size_t from = mcu_.text().size();
      const bool echo = module_.echo();
      mcu_sends("AT\r\n");
      settle("after AT");
      const std::string reply = mcu_.text().substr(from);
      if (reply == (echo ? "AT\r\n\r\nOK\r\n" : "\r\nOK\r\n")) return;
      // Maybe in the data of a send: as much as a send can take completes it.
      mcu_sends(std::string(Esp8266::kMaxSend, 'x'));
      settle("after the filler");
    }
    fail("the module no longer answers AT with OK",
         "its last reply: " + printable(mcu_.text().substr(mcu_.text().size() > 200 ? mcu_.text().size() - 200 : 0)));
  }

 private:
  // One of the commands netlamp or its neighbours send, with numbers from the input.
  std::string command(fuzz::Input& in) {
    static const char* const kFixed[] = {
        "AT\r\n",
        "ATE0\r\n",
        "ATE1\r\n",
        "AT+RST\r\n",
        "AT+CWMODE=1\r\n",
        "AT+CWMODE=2\r\n",
        "AT+CWMODE=3\r\n",
        "AT+CIFSR\r\n",
        "AT+CIPMUX=0\r\n",
        "AT+CIPMUX=1\r\n",
        "AT+CIPSERVER=1,80\r\n",
        "AT+CIPSERVER=0\r\n",
    };
    constexpr unsigned kFixedCount = sizeof kFixed / sizeof kFixed[0];
    const unsigned pick = in.byte() % (kFixedCount + 2);
    if (pick < kFixedCount) return kFixed[pick];
    const int link = in.byte() % (Esp8266::kLinks + 2) - 1;
    if (pick == kFixedCount) return "AT+CIPCLOSE=" + std::to_string(link) + "\r\n";
    return "AT+CIPSEND=" + std::to_string(link) + "," + std::to_string(in.u16() % (Esp8266::kMaxSend + 2)) + "\r\n";
  }

  void mcu_sends(std::string_view bytes) {
    for (const char c : bytes) allow_ += c == '\n' ? kPerLineEnd : kPerChar;
    mcu_tx_.send(bytes.data(), bytes.size());
  }

  // Steps from event to event, so each one sees its own time.
  void run(Duration d) {
    const Duration end = clock_.now() + d;
    while (clock_.next_event() <= end) clock_.advance_to(clock_.next_event());
    clock_.advance_to(end);
    if (mcu_.text().size() > allow_)
      fail("the module sent the MCU more than the traffic accounts for",
           std::to_string(mcu_.text().size()) + " bytes, " + std::to_string(allow_) + " allowed");
  }

  // Both directions of the line idle, and nothing from the module for a second (its restart's
  // longest pause is 0.7 s). Every input here drains in far less than the limit.
  void settle(const char* when) {
    const Duration limit = clock_.now() + seconds(120);
    while (clock_.now() < limit) {
      run(milliseconds(100));
      if (mcu_tx_.idle() && module_.tx_idle() && clock_.now() - mcu_.last() >= seconds(1)) return;
    }
    fail("the module does not go quiet", when);
  }

  void check_links() {
    if (module_.link_open(-1) || module_.link_open(Esp8266::kLinks)) fail("a link out of range is open");
  }

  sim::Clock clock_;
  sim::test::SerialRecorder mcu_{&clock_};  // the MCU's end of the module's TX line
  sim::SerialTransmitter mcu_tx_;
  Esp8266 module_;
  bool was_open_[Esp8266::kLinks] = {};
  size_t allow_ = 64;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Session session;
  session.play(in);
  session.check_after();
  return 0;
}

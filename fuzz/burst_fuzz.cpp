// libFuzzer harness of the firmware's burst handling: the real firmware on the host back end, its
// module link fed by the ESP8266 model, each input one burst the module sends the MCU. The board
// is brought up once and reused: before each burst the harness waits until the control loop has
// just opened a fresh window. The input's first byte is a delay: 0 sends the rest at once, so it
// arrives whole within the window; d sends it d * 4 ms later, so a longer burst is cut by the
// window's end (and read on by the completion of a split notice, or left for the next window).
// Then the firmware runs until it is quiet again, and the outcome on the MCU's line to the module
// is checked. For every burst:
// - nothing goes to the module but responses: "AT+CIPSEND=<link>,<n>" and then n bytes, an HTTP
//   response whose Content-Length matches its body, one of the firmware's three texts, each
//   followed by at most "AT+CIPCLOSE=<link>" for the same link, a one-digit one;
// - no more responses than the burst has "+IPD" (every notice is kept and served), none without
//   one, each on a link the firmware can name (a notice's digit, or the first byte of a window's
//   burst minus '0'), delivered to its client;
// - LD2 follows the last response that switched it.
// For a burst sent at once, exactly:
// - a burst without "+IPD" (or empty: a zero byte first) is answered with nothing at all;
// - a burst with "+IPD" is answered first on the link of its first notice of the module's form
//   ("+IPD,<digit>,<length>:"), else on the burst's first byte minus '0';
// - "LED on Nucleo ON"/"OFF" come only for a burst with "effect=1"/"effect=2", and leave LD2 on
//   or off; "Received invalid ctrl" leaves LD2 as it was; a burst without "effect=" gets it;
// - the console's connectionID line carries the first byte minus '0'.
// A broken invariant aborts with a message, so libFuzzer keeps the input as a crash.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/input.h"
#include "sim/backend/host/host_backend.h"
#include "sim/board/board.h"
#include "sim/devices/esp8266.h"
#include "sim/devices/st7789.h"
#include "tests/common/http_clients.h"
#include "tests/common/serial_recorder.h"

namespace {

using fuzz::printable;
using sim::Duration;
using sim::milliseconds;
using sim::seconds;
using sim::test::http_response;

// Longest burst sent at once: what arrives within about 0.8 s at 9600 baud, well inside one 1 s
// window. A delayed one may be longer: about 2 s at 9600 baud, so that it reaches beyond the
// second of the completion of a split request.
constexpr size_t kMaxBurst = 768;
constexpr size_t kMaxDelayedBurst = 2000;
constexpr Duration kDelayStep = milliseconds(4);
// The module ends a link after 180 s without traffic; its clients are renewed sooner.
constexpr Duration kRenewClients = seconds(100);
constexpr std::string_view kCmdEnd = "\r\n>-------- END response to sendCommandToWiFi() --------<\r\n";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "burst_fuzz: %s\n", what.c_str());
  std::abort();
}

class Fixture {
 public:
  Fixture() {
    board_.attach_module(&tap_);
    board_.attach_display(&panel_);
    cpu_.run_for(seconds(20));  // the six bring-up commands, 3 s each, and the last pause
    size_t ends = 0;
    for (size_t at = console().find(kCmdEnd); at != std::string::npos; at = console().find(kCmdEnd, at + 1)) ++ends;
    if (ends < 6 || cpu_.halt().reason != sim::Halt::Reason::kNone)
      fail("the bring-up did not finish within 20 s; console:\n" + console());
  }

  void play(uint8_t delay, std::string_view burst) {
    bool all_open = true;
    for (int link = 0; link < sim::Esp8266::kLinks; ++link) all_open = all_open && module_.link_open(link);
    // The firmware closes a link after its answer: every link has a client again before a burst.
    if (!clients_ || !all_open || board_.clock().now() >= clients_renewed_ + kRenewClients) renew_clients();
    align_to_window();
    tap_.clear();  // only this burst's traffic is looked at
    const uint64_t console_from = board_.console().total();
    const bool led_before = board_.led().on();
    for (int link = 0; link < sim::Esp8266::kLinks; ++link) delivered_[link] = module_.client_received(link).size();
    if (delay > 0) cpu_.run_for(delay * kDelayStep);
    const Duration sent = board_.clock().now();
    module_.inject(burst);
    settle(sent);
    const std::string_view wire = tap_.text();
    check_responses(burst, wire, led_before);
    if (delay == 0) check(burst.substr(0, burst.find('\0')), wire, board_.console().since(console_from), led_before);
  }

 private:
  const std::string& console() { return board_.console().text(); }

  // A client on every link, so a response to links 0 to 4 goes out as on a real connection; new
  // ones well before the module's idle time-out would close a link in the middle of a burst.
  void renew_clients() {
    for (int link = 0; link < sim::Esp8266::kLinks; ++link) module_.client_close(link);
    for (int link = 0; link < sim::Esp8266::kLinks; ++link)
      if (module_.connect() != link) fail("the module did not take a client on link " + std::to_string(link));
    clients_renewed_ = board_.clock().now();
    clients_ = true;
  }

  // A one-byte burst without "+IPD" and its connectionID line: the loop has just opened a fresh
  // window. Notices that came first share its burst, and a second try is needed.
  void align_to_window() {
    constexpr std::string_view kLine = "connectionID:   78 \r\n";
    for (int attempt = 0; attempt < 3; ++attempt) {
      const uint64_t from = board_.console().total();
      module_.inject("~");
      if (cpu_.run_until([&] { return board_.console().since(from).find(kLine) != std::string_view::npos; },
                         seconds(3)))
        return;
      if (cpu_.halt().reason != sim::Halt::Reason::kNone) break;
    }
    fail("the control loop did not report a one-byte burst in three tries (" + halt_text() + "); console tail:\n" +
         console().substr(console().size() > 600 ? console().size() - 600 : 0));
  }

  // The burst is out, the window and the completion of a split notice are over, and neither
  // the module line nor the console has moved for 2.5 s: longer than the 2 s windows of a
  // response and of the link's close, so every response kept and its summary are through (five
  // at most, one for each link the module holds, about 6.5 s each).
  void settle(Duration sent) {
    const Duration limit = sent + seconds(60);
    const Duration quiet = milliseconds(2500);
    while (board_.clock().now() < limit) {
      const uint64_t c = board_.console().total();
      cpu_.run_for(milliseconds(250));
      if (cpu_.halt().reason != sim::Halt::Reason::kNone) fail("the firmware halted: " + halt_text());
      const Duration now = board_.clock().now();
      if (board_.console().total() != c) console_moved_ = now;
      if (module_.tx_idle() && now - sent >= milliseconds(2200) && now - tap_.last() >= quiet &&
          now - console_moved_ >= quiet)
        return;
    }
    fail("the firmware did not come to rest within 60 s of a burst");
  }

  std::string halt_text() { return cpu_.halt().text; }

  // The link the firmware answers first, read from the burst as the module's traffic: its
  // notices "+IPD,<digit>,<length>:" (their data skipped) in order, one kept per link, a kept one
  // dropped by "<digit>,CLOSED" at a later line's start; the first kept one's link. Without a
  // notice of that form, the burst's first byte minus '0'; nullopt when every notice was dropped
  // (nothing is answered then). The burst follows the harness's one-byte alignment burst, so it
  // does not begin at a line's start.
  static std::optional<int> expected_link(std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::vector<int> kept;
    bool any = false, line_start = false;
    for (size_t i = 0; i < b.size();) {
      if (b.compare(i, 5, "+IPD,") == 0 && i + 6 < b.size() && digit(b[i + 5]) && b[i + 6] == ',') {
        size_t j = i + 7;
        size_t length = 0;
        while (j < b.size() && digit(b[j])) length = std::min<size_t>(length * 10 + (b[j++] - '0'), 99999);
        if (j > i + 7 && j < b.size() && b[j] == ':') {
          any = true;
          const int link = b[i + 5] - '0';
          if (std::find(kept.begin(), kept.end(), link) == kept.end()) kept.push_back(link);
          i = j + 1 + length;
          line_start = true;
          continue;
        }
      }
      if (line_start && digit(b[i]) && b.compare(i + 1, 7, ",CLOSED") == 0) {
        const int link = b[i] - '0';
        kept.erase(std::remove(kept.begin(), kept.end(), link), kept.end());
      }
      line_start = b[i] == '\n';
      ++i;
    }
    if (!any) return static_cast<unsigned char>(b[0]) - '0';
    if (kept.empty()) return std::nullopt;
    return kept.front();
  }

  // The checks for every burst (see the top of the file).
  void check_responses(std::string_view burst, std::string_view wire, bool led_before) {
    const std::string what = "burst \"" + printable(burst.substr(0, 200)) + (burst.size() > 200 ? "...\": " : "\": ");
    constexpr std::string_view kSend = "AT+CIPSEND=";
    size_t notices = 0;
    for (size_t at = burst.find("+IPD"); at != std::string_view::npos; at = burst.find("+IPD", at + 1)) ++notices;
    // One response for each notice kept: one for each link the module holds, or one for a burst
    // without a notice of the module's form.
    constexpr size_t kMaxResponses = sim::Esp8266::kLinks;
    constexpr std::string_view kClose = "AT+CIPCLOSE=";
    size_t responses = 0;
    // Every link has a client when the burst comes (renewed before it): a send is refused only on
    // a number that is no link of the module's, or on a link the firmware closed already.
    bool closed[sim::Esp8266::kLinks] = {};
    const char* switched = nullptr;
    for (size_t at = 0; at < wire.size();) {
      if (wire.substr(at, kSend.size()) != kSend)
        fail(what + "the firmware sent other than a response: " + printable(wire.substr(at)));
      const size_t comma = wire.find(',', at), eol = wire.find("\r\n", at);
      if (comma == std::string_view::npos || eol == std::string_view::npos || comma > eol)
        fail(what + "malformed send command: " + printable(wire.substr(at)));
      const std::string link_text(wire.substr(at + kSend.size(), comma - at - kSend.size()));
      const int link = std::atoi(link_text.c_str());
      const size_t n = std::strtoul(std::string(wire.substr(comma + 1, eol - comma - 1)).c_str(), nullptr, 10);
      // A notice's link digit, or the first byte of a window's burst minus '0'.
      if (link_text != std::to_string(link) || link < -48 || link > 207)
        fail(what + "a response on a link no burst names: " + link_text);
      const std::string_view response = wire.substr(eol + 2, n);
      const bool refused = link < 0 || link >= sim::Esp8266::kLinks || closed[link];
      // A refused send (no such link) has the module read the response as command lines and
      // answer them while the MCU still sends; the MCU's transmit ends at the receive overrun that
      // makes, so only the beginning of the response may be on the wire.
      if (response.size() < n && !refused) fail(what + "a response shorter than announced: " + printable(response));
      const size_t head_end = response.find("\r\n\r\n");
      const size_t cl = response.find("Content-Length: ");
      std::string body;
      if (head_end != std::string_view::npos && cl != std::string_view::npos && cl < head_end) {
        body = std::string(response.substr(head_end + 4));
        const size_t length =
            std::strtoul(std::string(response.substr(cl + 16, head_end - cl - 16)).c_str(), nullptr, 10);
        if (!refused && length != body.size())
          fail(what + "Content-Length " + std::to_string(length) + " for a body of " + std::to_string(body.size()) +
               ": " + printable(response));
      } else if (!refused) {
        fail(what + "a response without a head and Content-Length: " + printable(response));
      }
      // The text whose response this is (or begins; their lengths differ, so n tells them apart).
      const char* text = nullptr;
      for (const char* candidate : {"LED on Nucleo ON", "LED on Nucleo OFF", "Received invalid ctrl"}) {
        const std::string full = http_response(candidate);
        if (full.size() == n && full.compare(0, response.size(), response) == 0) text = candidate;
      }
      if (text == nullptr)
        fail(what + "not one of the firmware's responses, or not the length announced (" + std::to_string(n) +
             "): " + printable(response));
      if (std::string_view(text) != "Received invalid ctrl") switched = text;  // LD2 is set before the send
      if (!refused && module_.client_received(link).substr(delivered_[link]).find(response) == std::string::npos)
        fail(what + "the client on link " + std::to_string(link) + " did not get the response");
      ++responses;
      at = eol + 2 + response.size();
      if (refused) break;  // what follows an overrun is no longer framed
      const std::string close = std::string(kClose) + link_text + "\r\n";
      if (wire.substr(at, kClose.size()) == kClose) {
        if (wire.substr(at, close.size()) != close || link < 0 || link > 9)
          fail(what + "a close that is not for the link just answered: " + printable(wire.substr(at)));
        at += close.size();
        if (link < sim::Esp8266::kLinks) closed[link] = true;
      }
    }
    if (responses > notices || responses > kMaxResponses)
      fail(what + std::to_string(responses) + " responses for " + std::to_string(notices) +
           " \"+IPD\" in the burst: " + printable(wire));
    const bool expect_on = switched == nullptr ? led_before : std::string_view(switched) == "LED on Nucleo ON";
    if (board_.led().on() != expect_on) fail(what + "LD2 does not follow the responses: " + printable(wire));
  }

  void check(std::string_view burst, std::string_view wire, std::string_view cons, bool led_before) {
    const std::string what = "burst \"" + printable(burst) + "\": ";
    if (burst.empty()) {
      if (!wire.empty()) fail(what + "an empty burst was answered: " + printable(wire));
      return;
    }
    const int first_id = static_cast<unsigned char>(burst[0]) - '0';
    char line[40];
    std::snprintf(line, sizeof line, "connectionID: %4d \r\n", first_id);
    if (cons.find(line) == std::string_view::npos) fail(what + "no console line " + printable(line));
    if (burst.find("+IPD") == std::string_view::npos) {
      if (!wire.empty()) fail(what + "a burst without +IPD was answered: " + printable(wire));
      if (board_.led().on() != led_before) fail(what + "a burst without +IPD switched LD2");
      return;
    }
    const std::optional<int> expected = expected_link(burst);
    if (!expected) {
      if (!wire.empty()) fail(what + "answered although every notice's link closed first: " + printable(wire));
      return;
    }
    // "AT+CIPSEND=<link>,<n>\r\n" and n bytes first.
    constexpr std::string_view kSend = "AT+CIPSEND=";
    if (wire.substr(0, kSend.size()) != kSend)
      fail(what + "a request was not answered with AT+CIPSEND first: " + printable(wire));
    const size_t comma = wire.find(',', kSend.size()), eol = wire.find("\r\n", kSend.size());
    if (comma == std::string_view::npos || eol == std::string_view::npos || comma > eol)
      fail(what + "malformed send command: " + printable(wire));
    const int link = std::atoi(std::string(wire.substr(kSend.size(), comma - kSend.size())).c_str());
    const size_t n = std::strtoul(std::string(wire.substr(comma + 1, eol - comma - 1)).c_str(), nullptr, 10);
    if (link != *expected)
      fail(what + "answered on link " + std::to_string(link) + ", not " + std::to_string(*expected));
    if (link < -48 || link > 207) fail(what + "link out of range: " + std::to_string(link));
    const std::string_view response = wire.substr(eol + 2, std::min(n, wire.size() - eol - 2));
    // The whole response, unless the module refused the send (no such link): it then reads the
    // response as command lines and answers them while the MCU still sends, and the MCU's
    // transmit ends at the receive overrun that makes.
    const bool refused = link < 0 || link >= sim::Esp8266::kLinks;  // every link had a client
    std::string body;
    for (const char* text : {"LED on Nucleo ON", "LED on Nucleo OFF", "Received invalid ctrl"}) {
      const std::string full = http_response(text);
      if (response.size() <= full.size() && full.compare(0, response.size(), response) == 0 &&
          (response.size() == full.size() || refused))
        body = text;
    }
    if (body.empty())
      fail(what + "not one of the firmware's responses" + (refused ? " (or its beginning): " : ": ") +
           printable(response));
    if (n != http_response(body).size())
      fail(what + "the send announced " + std::to_string(n) + " bytes for a response of " +
           std::to_string(http_response(body).size()));
    if (!refused && module_.client_received(link).substr(delivered_[link]) != http_response(body))
      fail(what + "the client on link " + std::to_string(link) + " did not get the response");
    // LD2 as this response left it, when no later response of the burst came (check_responses
    // follows LD2 through all of them).
    const bool last = wire.find(kSend, eol + 2 + response.size()) == std::string_view::npos;
    const bool on = board_.led().on();
    if (body == "LED on Nucleo ON") {
      if (burst.find("effect=1") == std::string_view::npos) fail(what + "ON without effect=1");
      if (last && !on) fail(what + "ON answered, LD2 off");
    } else if (body == "LED on Nucleo OFF") {
      if (burst.find("effect=2") == std::string_view::npos) fail(what + "OFF without effect=2");
      if (last && on) fail(what + "OFF answered, LD2 on");
    } else if (last && on != led_before) {
      fail(what + "an invalid control switched LD2");
    }
    if (burst.find("effect=") == std::string_view::npos && body != "Received invalid ctrl")
      fail(what + "a request without effect= was not answered as invalid");
  }

  sim::Board board_;
  sim::Esp8266 module_{board_.clock(), &board_.usart1()};
  sim::St7789 panel_{board_.clock(), board_.guest_log()};
  sim::test::SerialRecorder tap_{&board_.clock(), &module_};  // the MCU's TX line, on its way to the module
  sim::HostBackend cpu_{board_};
  Duration console_moved_{0};
  size_t delivered_[sim::Esp8266::kLinks] = {};
  bool clients_ = false;
  Duration clients_renewed_{0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture;  // one board for the whole run: the bring-up takes 18 s
  if (size == 0) return 0;
  const size_t limit = data[0] == 0 ? kMaxBurst : kMaxDelayedBurst;
  fixture->play(data[0],
                std::string_view(reinterpret_cast<const char*>(data + 1), size - 1 < limit ? size - 1 : limit));
  return 0;
}

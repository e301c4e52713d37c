// ESP8266 AT firmware model: the network side (clients of the soft AP's TCP server).
#include <algorithm>

#include "sim/devices/esp8266.h"

namespace sim {

bool Esp8266::link_open(int link) const { return link >= 0 && link < kLinks && links_[link].state == LinkState::kOpen; }

size_t Esp8266::link_held(int link) const { return link >= 0 && link < kLinks ? links_[link].held : 0; }

bool Esp8266::any_link() const {
  return std::any_of(links_.begin(), links_.end(), [](const Link& l) { return l.state != LinkState::kFree; });
}

bool Esp8266::accepting() const {
  return server_listening() && state_ != State::kRebooting && wifi_mode_ != 1 && tx_.pending() <= kNoticeBacklog;
}

int Esp8266::connect() {
  if (!accepting()) return -1;
  for (int i = 0; i < kLinks; ++i) {
    Link& l = links_[i];
    if (l.state != LinkState::kFree) continue;
    l.state = LinkState::kOpen;
    l.received.clear();
    touch(i);
    say(std::to_string(i) + ",CONNECT\r\n");
    return i;
  }
  return -1;
}

size_t Esp8266::client_room(int link) const {
  if (!link_open(link)) return 0;
  const size_t room = kLinkBuffer - links_[link].held;
  return room >= kWindowStep ? room : 0;
}

size_t Esp8266::client_send(int link, std::string_view bytes) {
  const size_t taken = std::min(bytes.size(), client_room(link));
  if (taken == 0) return 0;
  Link& l = links_[link];
  for (size_t at = 0; at < taken; at += kSegment)
    l.segments.emplace_back(bytes.substr(at, std::min(kSegment, taken - at)));
  l.held += taken;
  touch(link);
  pump();
  return taken;
}

// One segment at a time, and only once the UART has sent everything before it but the character
// on the line, so the queue toward the MCU never holds more than a segment of client data and the
// line stays busy back to back. Links with data take turns.
void Esp8266::pump() {
  if (tx_.pending() > 0) {
    schedule_pump();
    return;
  }
  for (int i = 0; i < kLinks; ++i) {
    const int link = (pump_next_ + i) % kLinks;
    Link& l = links_[link];
    if (l.segments.empty()) continue;
    pump_next_ = (link + 1) % kLinks;
    const std::string segment = std::move(l.segments.front());
    l.segments.pop_front();
    l.held -= segment.size();
    if (l.state == LinkState::kOpen) touch(link);
    say("\r\n+IPD," + std::to_string(link) + "," + std::to_string(segment.size()) + ":");
    say(segment);
    if (l.state == LinkState::kDraining && l.segments.empty()) {
      say(std::to_string(link) + ",CLOSED\r\n");
      free_link(link);
    }
    schedule_pump();
    return;
  }
}

// When the UART's queue will have emptied: each waiting character takes one character time.
void Esp8266::schedule_pump() {
  if (pump_timer_.armed()) return;
  const Duration wait = std::max<uint64_t>(tx_.pending(), 1) * tx_.char_time();
  pump_timer_.arm_in(wait, [this] { pump(); });
}

const std::string& Esp8266::client_received(int link) const {
  static const std::string kNothing;
  return link >= 0 && link < kLinks ? links_[link].received : kNothing;
}

void Esp8266::client_close(int link) {
  if (!link_open(link)) return;
  Link& l = links_[link];
  if (l.held > 0) {
    l.state = LinkState::kDraining;
    idle_timers_[link].cancel();
    return;
  }
  say(std::to_string(link) + ",CLOSED\r\n");
  free_link(link);
}

// The module ends the link itself: what it held for the MCU is dropped with the connection, and
// both sides are told.
void Esp8266::close_server_side(int link) {
  if (links_[link].state == LinkState::kFree) return;
  say(std::to_string(link) + ",CLOSED\r\n");
  free_link(link);
  if (on_closed_) on_closed_(link);
}

// What the client received stays readable until the link is taken again.
void Esp8266::free_link(int link) {
  Link& l = links_[link];
  idle_timers_[link].cancel();
  std::string received = std::move(l.received);
  l = Link{};
  l.received = std::move(received);
}

// Traffic on a link restarts the server's idle time-out (AT+CIPSTO; 180 s is the default,
// UNVERIFIED), after which the module closes the link.
void Esp8266::touch(int link) {
  idle_timers_[link].arm_in(kLinkIdleTimeout, [this, link] {
    if (link_open(link)) close_server_side(link);
  });
}

}  // namespace sim

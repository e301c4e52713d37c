// ESP8266 AT firmware model: the network side (clients of the soft AP's TCP server).
#include <algorithm>

#include "sim/devices/esp8266.h"

namespace sim {

bool Esp8266::link_open(int link) const { return link >= 0 && link < kLinks && links_[link].open; }

int Esp8266::connect() {
  if (state_ == State::kRebooting || wifi_mode_ == 1 || !server_listening()) return -1;
  for (int i = 0; i < kLinks; ++i) {
    if (links_[i].open) continue;
    links_[i].open = true;
    links_[i].received.clear();
    touch(i);
    say(std::to_string(i) + ",CONNECT\r\n");
    return i;
  }
  return -1;
}

bool Esp8266::client_send(int link, std::string_view bytes) {
  if (!link_open(link)) return false;
  touch(link);
  while (!bytes.empty()) {
    const std::string_view segment = bytes.substr(0, kSegment);
    bytes.remove_prefix(segment.size());
    say("\r\n+IPD," + std::to_string(link) + "," + std::to_string(segment.size()) + ":");
    say(segment);
  }
  return true;
}

const std::string& Esp8266::client_received(int link) const {
  static const std::string kNothing;
  return link >= 0 && link < kLinks ? links_[link].received : kNothing;
}

void Esp8266::client_close(int link) {
  if (!link_open(link)) return;
  links_[link].open = false;
  clock_.cancel(links_[link].idle_timer);
  pending_.erase(links_[link].idle_timer);
  say(std::to_string(link) + ",CLOSED\r\n");
}

// The module ends the link itself and tells both sides.
void Esp8266::close_server_side(int link) {
  client_close(link);
  if (on_closed_) on_closed_(link);
}

// Traffic on a link restarts the server's idle time-out (AT+CIPSTO; 180 s is the default,
// UNVERIFIED), after which the module closes the link.
void Esp8266::touch(int link) {
  Link& l = links_[link];
  clock_.cancel(l.idle_timer);
  pending_.erase(l.idle_timer);
  l.idle_timer = after(kLinkIdleTimeout, [this, link] {
    links_[link].idle_timer = 0;
    if (links_[link].open) close_server_side(link);
  });
}

}  // namespace sim

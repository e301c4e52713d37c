// A phone on the module's access point, as the dashboard's buttons play it: one HTTP request over TCP.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sim::web {

struct ModuleAnswer {
  bool complete = false;  // a whole HTTP response arrived (by its Content-Length, or the peer closed)
  std::string text;       // what the firmware sent back, as received
  std::string error;      // why it is not complete; empty when it is
};

// The request a browser sends for the page's "effect" control.
std::string effect_request(int effect, int port);

// Connects to 127.0.0.1:port, sends `request` and collects the answer. `give_up` is asked about ten
// times a second while the answer is incomplete; a non-empty reason ends the wait with that error.
ModuleAnswer ask_module(int port, std::string_view request, const std::function<std::string()>& give_up);

// Whether `text` holds a whole HTTP response: its header and as many body bytes as it announces.
bool response_complete(std::string_view text);

}  // namespace sim::web

// A TCP listener on 127.0.0.1 for the servers netlamp-sim offers (the module's bridge, --gdb).
#pragma once

#include <string>

namespace sim {

struct LoopbackListener {
  int fd = -1;   // non-blocking; -1 when listening failed
  int port = 0;  // the port it listens on (the one picked when 0 was asked for)
};

// Listens on 127.0.0.1:port (0 picks a free port) with room for `backlog` waiting connections.
// On failure `error` says why and to give a free port with `option` (e.g. "--http-port").
LoopbackListener listen_loopback(int port, int backlog, const char* option, std::string& error);

}  // namespace sim

// netlamp-sim's TCP bridge (--http-port): real clients on 127.0.0.1 reach the module's server.
#pragma once

#include <map>
#include <string>

#include "sim/app/attachment.h"
#include "sim/devices/esp8266.h"

namespace sim::app {

// Each accepted connection becomes a link of the ESP8266 model, as a phone on the module's
// access point would: the model announces it ("N,CONNECT"), passes the client's bytes to the
// firmware behind "+IPD" at the line's pace, and what the firmware sends on the link goes back
// on the socket. A client's close is the module's "N,CLOSED"; a link the module ends closes its
// socket. Connections wait in the listen queue until the module's server has been up for
// kSettle: the firmware starts its server in the bring-up's last command and reads requests
// only once that command's window and pause are over (about 3 s later), so a client started
// early is neither lost in the bring-up's echo nor cut at the edge of the first window (half a
// window later). Later clients come when they come: as on the board, a request that straddles
// the end of a receive window is lost. When all five links are taken a new connection is
// closed at once.
// Sockets are non-blocking and served between slices, while the firmware is paused.
class HttpBridge : public Attachment {
 public:
  static constexpr Duration kSettle = milliseconds(3500);

  // Listens on 127.0.0.1:port (0: a free port, see port()). On failure `error` says why and
  // what to do, and the bridge serves nothing.
  HttpBridge(Esp8266& module, int port, std::string& error);
  ~HttpBridge() override;
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  void tick(Duration now) override;
  void stop() override;
  int port() const { return port_; }

 private:
  struct Conn {
    int fd = -1;
    std::string out;            // from the firmware, not yet written to the socket
    bool module_closed = false;  // close the socket once `out` is written
  };

  void accept_clients(Duration now);
  void serve(int link, Conn& c);
  void drop(int link);

  Esp8266& module_;
  int listen_fd_ = -1;
  int port_ = 0;
  bool listening_ = false;
  Duration listening_since_{0};
  std::map<int, Conn> conns_;  // by link
};

}  // namespace sim::app

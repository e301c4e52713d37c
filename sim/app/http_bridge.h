// netlamp-sim's TCP bridge (--http-port): real clients on 127.0.0.1 reach the module's server.
#pragma once

#include <map>
#include <string>

#include "sim/app/attachment.h"
#include "sim/devices/esp8266.h"

namespace sim::app {

// Each accepted connection becomes a link of the ESP8266 model, as a phone on the module's
// access point would: the model announces it at once ("N,CONNECT"), passes the client's bytes to
// the firmware behind "+IPD" at the line's pace, and what the firmware sends on the link goes
// back on the socket. Before the module's server listens (the firmware's bring-up) nothing is
// accepted: clients wait in the listen queue, as they would for a server that does not exist
// yet. When all five links are taken a new connection is refused (reset) at once, and standard
// error says so once, and how many were refused in all when the run stops. (That the module
// refuses a sixth client rather than holding it is UNVERIFIED: Espressif documents five links
// for its server and nothing of what a sixth client meets.)
//
// Flow control: a socket is read only as far as the link's buffer in the module has room, so a
// client that pushes megabytes leaves them in the kernel's socket buffers, not here. What the
// firmware sends waits here only while the socket's buffer is full; a client that lets more than
// kOutLimit of it pile up (it never reads) is reset and its link closed.
//
// Ends of a connection: the client's end of data (it closed, or shut down its sending side), a
// reset or an error all end the link as the module does when its TCP layer sees the client's
// FIN (see Esp8266::client_close): what the module holds of the client's data still goes to the
// MCU, then "N,CLOSED".
// Sockets are non-blocking and served between slices, while the firmware is paused.
class HttpBridge : public Attachment {
 public:
  static constexpr size_t kOutLimit = size_t{64} * 1024;

  // Listens on 127.0.0.1:port (0: a free port, see port()). On failure `error` says why and
  // what to do, and the bridge serves nothing.
  HttpBridge(Esp8266& module, int port, std::string& error);
  ~HttpBridge() override;
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  void tick(Duration now) override;
  void stop() override;
  bool busy() const override { return !conns_.empty(); }
  int port() const { return port_; }
  // Connections the firmware has sent an answer to.
  uint64_t answered() const { return answered_; }

 private:
  struct Conn {
    int fd = -1;
    std::string out;        // from the firmware, not yet written to the socket
    bool answered = false;  // the firmware has sent it something
    bool stalled = false;   // it let more than kOutLimit pile up
  };

  void accept_clients();
  void serve(int link, Conn& c);
  bool read_client(int link, Conn& c);
  bool write_client(Conn& c);
  void client_gone(int link);
  void module_closed(int link);
  void drop(int link, bool reset = false);
  void refuse(int fd);
  void close_all();

  Esp8266& module_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::map<int, Conn> conns_;  // by link
  uint64_t refused_ = 0;       // connections refused with every link in use
  bool reported_ = false;
  uint64_t answered_ = 0;
};

}  // namespace sim::app

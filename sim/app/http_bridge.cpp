// netlamp-sim's TCP bridge: POSIX sockets on loopback, polled between slices.
#include "sim/app/http_bridge.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/core/loopback.h"

namespace sim::app {

namespace {
constexpr size_t kReadChunk = 4096;
}

HttpBridge::HttpBridge(Esp8266& module, int port, std::string& error) : module_(module) {
  const LoopbackListener l = listen_loopback(port, 16, "--http-port", error);
  if (l.fd < 0) return;
  listen_fd_ = l.fd;
  port_ = l.port;

  module_.on_client_data([this](int link, std::string_view bytes) {
    auto it = conns_.find(link);
    if (it != conns_.end()) it->second.out.append(bytes);
  });
  module_.on_link_closed([this](int link) {
    auto it = conns_.find(link);
    if (it != conns_.end()) it->second.module_closed = true;
  });
}

HttpBridge::~HttpBridge() { stop(); }

void HttpBridge::stop() {
  for (auto& [link, c] : conns_) ::close(c.fd);
  conns_.clear();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  module_.on_client_data(nullptr);
  module_.on_link_closed(nullptr);
}

void HttpBridge::tick(Duration now) {
  if (listen_fd_ < 0) return;
  for (auto it = conns_.begin(); it != conns_.end();) {
    const int link = it->first;
    ++it;  // serve() may drop this connection
    serve(link, conns_.at(link));
  }
  accept_clients(now);  // after the closes, so a link freed in this slice can be taken again
}

void HttpBridge::accept_clients(Duration now) {
  if (module_.server_listening() != listening_) {
    listening_ = module_.server_listening();
    listening_since_ = now;
  }
  if (!listening_ || now - listening_since_ < kSettle) return;
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none waiting (EAGAIN) or the client gave up already
    const int link = module_.connect();
    if (link < 0) {
      ::close(fd);  // all links taken: the module refuses the connection
      continue;
    }
    conns_[link] = Conn{fd, {}, false};
  }
}

void HttpBridge::serve(int link, Conn& c) {
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      module_.client_send(link, std::string_view(buf, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      module_.client_close(link);  // the client closed (or the connection broke)
      drop(link);
      return;
    }
    break;
  }
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the socket's buffer is full; the rest goes on a later tick
    c.out.erase(0, static_cast<size_t>(n));
  }
  if (c.module_closed && c.out.empty()) drop(link);
}

void HttpBridge::drop(int link) {
  auto it = conns_.find(link);
  if (it == conns_.end()) return;
  ::close(it->second.fd);
  conns_.erase(it);
}

}  // namespace sim::app

// netlamp-sim's TCP bridge: POSIX sockets on loopback, polled between slices.
#include "sim/app/http_bridge.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/core/loopback.h"

namespace sim::app {

namespace {
constexpr size_t kReadChunk = 4096;

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
}  // namespace

HttpBridge::HttpBridge(Esp8266& module, int port, std::string& error) : module_(module) {
  const LoopbackListener l = listen_loopback(port, 16, "--http-port", error);
  if (l.fd < 0) return;
  listen_fd_ = l.fd;
  port_ = l.port;

  module_.on_client_data([this](int link, std::string_view bytes) {
    auto it = conns_.find(link);
    if (it == conns_.end()) return;
    Conn& c = it->second;
    if (!c.answered) ++answered_;
    c.answered = true;
    if (c.out.size() + bytes.size() > kOutLimit) c.stalled = true;
    if (!c.stalled) c.out.append(bytes);
  });
  module_.on_link_closed([this](int link) { module_closed(link); });
}

HttpBridge::~HttpBridge() { close_all(); }

void HttpBridge::close_all() {
  for (auto& [link, c] : conns_) ::close(c.fd);
  conns_.clear();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  module_.on_client_data(nullptr);
  module_.on_link_closed(nullptr);
}

void HttpBridge::tick(Duration) {
  if (listen_fd_ < 0) return;
  for (auto it = conns_.begin(); it != conns_.end();) {
    const int link = it->first;
    ++it;  // serve() may drop this connection
    serve(link, conns_.at(link));
  }
  accept_clients();  // after the closes, so a link freed in this slice can be taken again
}

// While the module's server is not up (or it is too busy to announce one) clients stay in the
// listen queue.
void HttpBridge::accept_clients() {
  while (module_.accepting()) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none waiting (EAGAIN) or the client gave up already
    const int link = module_.connect();
    if (link < 0) {
      refuse(fd);
      continue;
    }
    drop(link);  // none should be left on a free link; never leak one
    conns_[link].fd = fd;
    // What the client sent while it waited in the queue follows its connect notice at once, as
    // the module passes on a segment that is there when it announces the link.
    read_client(link, conns_[link]);
  }
}

// All five links taken: the module refuses the connection (the client sees it reset), and
// netlamp-sim says so the first time, since a client that is refused says nothing here.
void HttpBridge::refuse(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
  if (++refused_ == 1) {
    std::fprintf(stderr,
                 "netlamp-sim: a connection to the module's server was refused: all %d of its links are in use "
                 "(the firmware closes a link after its answer; a client that holds one open idle keeps it)\n",
                 Esp8266::kLinks);
  }
}

void HttpBridge::stop() {
  if (refused_ > 0 && !reported_) {
    std::fprintf(stderr,
                 "netlamp-sim: %llu connection(s) to the module's server were refused in all, every link in use\n",
                 static_cast<unsigned long long>(refused_));
    reported_ = true;
  }
  close_all();
}

void HttpBridge::serve(int link, Conn& c) {
  if (c.stalled) {
    module_.client_close(link);
    drop(link, true);
    return;
  }
  if (!read_client(link, c)) return;
  pollfd p{c.fd, 0, 0};  // errors and hang-ups are reported whatever is asked
  if (!write_client(c) || (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0)) client_gone(link);
}

// Reads only what the link takes now. False when the connection is gone (and dropped).
bool HttpBridge::read_client(int link, Conn& c) {
  char buf[kReadChunk];
  for (;;) {
    const size_t want = std::min(module_.client_room(link), sizeof buf);
    if (want == 0) return true;
    const ssize_t n = ::recv(c.fd, buf, want, 0);
    if (n > 0) {
      module_.client_send(link, std::string_view(buf, static_cast<size_t>(n)));
      if (static_cast<size_t>(n) < want) return true;
      continue;
    }
    if (n < 0 && would_block()) return true;
    client_gone(link);  // its end of data (a close or a half-close) or an error
    return false;
  }
}

// False when the client can no longer take anything: it has closed or reset the connection.
bool HttpBridge::write_client(Conn& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) return would_block();
    c.out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

void HttpBridge::client_gone(int link) {
  module_.client_close(link);
  drop(link);
}

// The module ended the link: what the firmware sent goes out as far as the socket takes it
// (the kernel delivers it after the close), then the connection ends.
void HttpBridge::module_closed(int link) {
  auto it = conns_.find(link);
  if (it == conns_.end()) return;
  write_client(it->second);
  drop(link);
}

// `reset`: abort the connection (RST) instead of ending it in order.
void HttpBridge::drop(int link, bool reset) {
  auto it = conns_.find(link);
  if (it == conns_.end()) return;
  if (reset) {
    const linger abort{1, 0};
    ::setsockopt(it->second.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(it->second.fd);
  conns_.erase(it);
}

}  // namespace sim::app

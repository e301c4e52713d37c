// The dashboard's HTTP client towards the module's TCP server, with plain loopback sockets.
#include "sim/app/web/module_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace sim::web {
namespace {

constexpr int kPollMs = 100;

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string connect_loopback(const Socket& s, int port) {
  if (s.fd() < 0) return std::string("cannot create a socket: ") + std::strerror(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return {};
  return "cannot connect to the module's TCP port 127.0.0.1:" + std::to_string(port) + " (" + std::strerror(errno) +
         "); start netlamp-sim with --http-port " + std::to_string(port);
}

std::string send_all(const Socket& s, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(s.fd(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("sending the request failed: ") + std::strerror(errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Reads what is there; false once the peer has closed (or the socket failed).
bool read_some(const Socket& s, std::string* into) {
  char buf[2048];
  ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  into->append(buf, static_cast<size_t>(n));
  return true;
}

// The value of a header in `head` (the header block), or -1; names compare case-insensitively.
long header_number(std::string_view head, std::string_view name) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    std::string_view line = head.substr(pos, head.find("\r\n", pos) - pos);
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    bool same = true;
    for (size_t i = 0; i < name.size(); ++i)
      same = same && std::tolower(static_cast<unsigned char>(line[i])) == name[i];
    if (same) return std::strtol(std::string(line.substr(name.size() + 1)).c_str(), nullptr, 10);
  }
  return -1;
}

}  // namespace

// Kept as short as a browser's request can be: the module passes it on at 9600 baud (about 1 ms
// a byte), and what is still arriving when the firmware's receive window ends keeps the module
// busy while the firmware sends AT+CIPSEND, which the module then refuses, so the answer never
// comes. A phone's 400-byte request runs into this often on the board too.
std::string effect_request(int effect, int port) {
  return "GET /?effect=" + std::to_string(effect) + " HTTP/1.1\r\n" + "Host: 127.0.0.1:" + std::to_string(port) +
         "\r\n" +
         "User-Agent: netlamp-dashboard\r\n"
         "Accept: text/html\r\n"
         "Connection: close\r\n"
         "\r\n";
}

bool response_complete(std::string_view text) {
  size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  long length = header_number(text.substr(0, end + 2), "content-length");
  return length >= 0 && text.size() >= end + 4 + static_cast<size_t>(length);
}

ModuleAnswer ask_module(int port, std::string_view request, const std::function<std::string()>& give_up) {
  ModuleAnswer answer;
  Socket s;
  answer.error = connect_loopback(s, port);
  if (answer.error.empty()) answer.error = send_all(s, request);
  if (!answer.error.empty()) return answer;
  bool open = true;
  while (open && !response_complete(answer.text)) {
    if (std::string reason = give_up(); !reason.empty()) {
      answer.error = reason;
      return answer;
    }
    pollfd p{s.fd(), POLLIN, 0};
    if (::poll(&p, 1, kPollMs) > 0) open = read_some(s, &answer.text);
  }
  // The peer closed: without a Content-Length that ends the body, as HTTP/1.1 allows.
  size_t end = answer.text.find("\r\n\r\n");
  answer.complete = response_complete(answer.text) ||
                    (end != std::string::npos &&
                     header_number(std::string_view(answer.text).substr(0, end + 2), "content-length") < 0);
  if (answer.complete) answer.error.clear();
  else
    answer.error = answer.text.empty() ? "the module closed the connection without an answer"
                                       : "the module closed the connection in the middle of the answer";
  return answer;
}

}  // namespace sim::web

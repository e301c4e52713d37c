// A scenario's HTTP GET on a non-blocking socket.
#include "sim/app/http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim::app {

// Carries one HTTP exchange over a loopback TCP socket without waiting on it. The constructor
// builds the whole request and starts the connection; poll() then sends what the socket takes and
// reads what has arrived, returning when the socket would block. A complete answer, a close by the
// server or a failure on the open socket leads to finish(), which closes the socket and, if no
// error is set, splits the raw answer into status and body. The caller repeats poll() until done()
// and looks at error() before using the status.
HttpProbe::HttpProbe(int port, const std::string& path, const std::map<std::string, std::string>& headers)
    : out_("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n") {
  for (const auto& [name, value] : headers) out_.append(name).append(": ").append(value).append("\r\n");
  out_ += "Connection: close\r\n\r\n";
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error_ = std::string("cannot open a socket: ") + std::strerror(errno);
    done_ = true;
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr*
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    error_ = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    finish();
  }
}

HttpProbe::~HttpProbe() {
  if (fd_ >= 0) close(fd_);
}

void HttpProbe::finish() {
  done_ = true;
  if (fd_ >= 0) close(fd_);
  // With fd_ reset the destructor does not close the same number again, which by then may belong
  // to another open file.
  fd_ = -1;
  if (!error_.empty()) return;
  const size_t eol = answer_.find("\r\n");
  const std::string line = answer_.substr(0, eol);
  // Twelve characters are the least that hold a three-digit code: in "HTTP/1.1 200" the digits
  // start at offset 9.
  if (line.starts_with("HTTP/1.") && line.size() >= 12)
    status_ = static_cast<int>(std::strtol(line.c_str() + 9, nullptr, 10));
  if (status_ == 0) {
    error_ = answer_.empty() ? "the server closed the connection without an answer"
                             : "the answer does not start with an HTTP status line";
    return;
  }
  const size_t head_end = answer_.find("\r\n\r\n");
  if (head_end != std::string::npos) body_ = answer_.substr(head_end + 4);
}

void HttpProbe::poll() {
  if (done_) return;
  while (!out_.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE, which by default ends the process. A refused connection can also surface here, as
    // the error of the first send.
    const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN) return;  // still connecting, or full
      error_ = std::string("cannot send the request: ") + std::strerror(errno);
      return finish();
    }
    out_.erase(0, static_cast<size_t>(n));
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return finish();
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      error_ = std::string("the connection broke: ") + std::strerror(errno);
      return finish();
    }
    answer_.append(buf, static_cast<size_t>(std::min<ssize_t>(n, static_cast<ssize_t>(kMaxAnswer - answer_.size()))));
    if (answer_.size() >= kMaxAnswer) {
      error_ = "the answer is longer than " + std::to_string(kMaxAnswer) + " bytes";
      return finish();
    }
    if (complete()) return finish();  // as curl, the client closes once it has the whole answer
  }
}

// The head is in and the body has the length its Content-Length says (the firmware always
// sends one); without one the answer ends when the server closes.
bool HttpProbe::complete() const {
  const size_t head_end = answer_.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string head = answer_.substr(0, head_end + 2);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading CRLF ties the match to the start of a line, so "x-content-length:" is passed over.
  // The 17 below is the length of this search text.
  const size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;
  const size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  // With head_end at 60 and a length of 5, the answer is complete at 69 bytes: 60 + 4 + 5.
  return answer_.size() - (head_end + 4) >= length;
}

std::string HttpProbe::describe() const {
  if (!error_.empty())
    return error_ + (answer_.empty() ? "" : " (it sent " + std::to_string(answer_.size()) + " bytes)");
  if (!done_)
    return answer_.empty() ? "no answer yet" : "an answer of " + std::to_string(answer_.size()) + " bytes so far";
  return "answered " + std::to_string(status_) + " with the body '" + body_ + "'";
}

}  // namespace sim::app

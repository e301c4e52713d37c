// A stand-in for netlamp-sim's bridge to the module's TCP server: a loopback listener that answers
// one HTTP request the way the firmware does (in pieces, and without closing the connection).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim::test {

class FakeModule {
 public:
  // `answer_parts` go out one send() each once a whole request header has arrived; none: never answers.
  explicit FakeModule(std::vector<std::string> answer_parts) : parts_(std::move(answer_parts)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeModule() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

  // Waits (bounded) until a whole request header has arrived, and returns it.
  std::string wait_request() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return got_request_; });
    return request_;
  }

 private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20) > 0;
  }
  void serve() {
    while (!stop_) {
      if (!readable(fd_)) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client >= 0) serve_client(client);
    }
  }
  void serve_client(int client) {
    std::string request;
    char buf[512];
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
      if (!readable(client)) continue;
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      request_ = request;
      got_request_ = true;
    }
    cv_.notify_all();
    for (const std::string& part : parts_) {
      ::send(client, part.data(), part.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The firmware never closes a link; the client does. Hold it until the client goes.
    while (!stop_) {
      if (readable(client) && ::recv(client, buf, sizeof buf, 0) <= 0) break;
    }
    ::close(client);
  }

  std::vector<std::string> parts_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool got_request_ = false;
  std::string request_;
};

}  // namespace sim::test

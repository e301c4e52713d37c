// The dashboard's HTTP server: poll() over the listener, a wake pipe and every connection.
#include "sim/app/web/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::web {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest the loop sleeps, so deadlines are looked at this often.
constexpr int kPollMs = 100;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

HttpServer::HttpServer(Handler handler, Limits limits) : handler_(std::move(handler)), limits_(limits) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(int port, std::string& error) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR allows a quick restart; no SO_REUSEPORT, so a second netlamp-sim cannot share it.
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  set_nonblocking(listen_fd_);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
  return true;
}

void HttpServer::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  thread_.join();
  {
    std::unique_lock lock(jobs_mutex_);
    jobs_ended_.wait(lock, [this] { return jobs_running_ == 0; });
  }
  for (Connection& c : connections_) ::close(c.fd);
  connections_.clear();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void HttpServer::wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);  // a full pipe is awake already
}

void HttpServer::serve() {
  std::vector<pollfd> fds;
  while (!stopping_) {
    fds.assign({{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
    for (const Connection& c : connections_) {
      short events = 0;
      if (!c.out.empty()) events = POLLOUT;
      else if (!c.busy) events = POLLIN;
      fds.push_back({c.fd, events, 0});
    }
    ::poll(fds.data(), fds.size(), kPollMs);
    if ((fds[1].revents & POLLIN) != 0) {
      char sink[64];
      while (::read(wake_[0], sink, sizeof sink) > 0) {
      }
    }
    take_done();
    size_t i = 2;
    const auto now = SteadyClock::now();
    for (auto it = connections_.begin(); it != connections_.end(); ++i) {
      Connection& c = *it;
      const int revents = i < fds.size() && fds[i].fd == c.fd ? fds[i].revents : 0;
      if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && c.out.empty() && !c.busy) on_readable(c);
      if ((revents & POLLOUT) != 0 && !c.out.empty()) on_writable(c);
      const bool timed_out = !c.busy && now >= c.deadline && c.fd >= 0;
      if (timed_out && c.reading_request && c.out.empty()) {
        // Said once, without waiting for the client to read it.
        const std::string late =
            serialize(text_response(408, "the request did not arrive within its time limit"), false);
        [[maybe_unused]] const ssize_t n = ::send(c.fd, late.data(), late.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      if (c.fd < 0 || timed_out) {
        if (c.fd >= 0) ::close(c.fd);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    if ((fds[0].revents & POLLIN) != 0) accept_all();
  }
}

void HttpServer::accept_all() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (connections_.size() >= limits_.connections) {
      const std::string full =
          serialize(text_response(503, "the dashboard has " + std::to_string(limits_.connections) +
                                           " connections open, its limit; try again in a few seconds"),
                    false);
      [[maybe_unused]] const ssize_t n = ::send(fd, full.data(), full.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    c.id = next_id_++;
    c.deadline = SteadyClock::now() + limits_.idle;
  }
}

void HttpServer::on_readable(Connection& c) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      if (!c.reading_request) {
        c.reading_request = true;
        c.deadline = SteadyClock::now() + limits_.request;
      }
      c.in.append(chunk, static_cast<size_t>(n));
      if (c.in.size() > kMaxHead + kMaxBody) break;  // the parser refuses it below
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    if (errno != EINTR) break;
  }
  handle_requests(c);
}

// One request at a time per connection: the next is looked at once the answer has gone.
void HttpServer::handle_requests(Connection& c) {
  if (c.in.empty() || c.busy || !c.out.empty()) return;
  ParsedRequest p = parse_request(c.in);
  if (p.state == ParsedRequest::State::kIncomplete) return;
  if (p.state == ParsedRequest::State::kBad) {
    c.in.clear();
    send(c, p.refusal, false);
    return;
  }
  c.in.erase(0, p.used);
  Answer answer = handler_(p.request);
  if (auto* now = std::get_if<HttpResponse>(&answer)) {
    send(c, *now, p.request.keep_alive);
    return;
  }
  std::unique_lock lock(jobs_mutex_);
  if (jobs_running_ >= limits_.slow_jobs) {
    lock.unlock();
    send(c,
         text_response(503, "the dashboard is busy with " + std::to_string(limits_.slow_jobs) +
                                " requests that wait for the firmware; try again when one has answered"),
         p.request.keep_alive);
    return;
  }
  ++jobs_running_;
  c.busy = true;
  std::thread([this, id = c.id, keep_alive = p.request.keep_alive, work = std::get<1>(std::move(answer))] {
    const std::string bytes = serialize(work(), keep_alive);
    std::lock_guard done_lock(jobs_mutex_);
    done_.push_back({id, bytes, keep_alive});
    --jobs_running_;
    jobs_ended_.notify_all();
    wake();
  }).detach();
}

void HttpServer::take_done() {
  std::vector<Done> done;
  {
    std::lock_guard lock(jobs_mutex_);
    done.swap(done_);
  }
  for (Done& d : done) {
    for (Connection& c : connections_) {
      if (c.id != d.id || c.fd < 0) continue;  // the ids are unique: at most one match
      c.busy = false;
      c.out = std::move(d.bytes);
      c.close_after_write = !d.keep_alive;
      c.deadline = SteadyClock::now() + limits_.write;
      on_writable(c);
      break;
    }
  }
}

void HttpServer::send(Connection& c, const HttpResponse& r, bool keep_alive) {
  c.out = serialize(r, keep_alive);
  c.close_after_write = !keep_alive;
  c.deadline = SteadyClock::now() + limits_.write;
  on_writable(c);
}

void HttpServer::on_writable(Connection& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    ::close(c.fd);
    c.fd = -1;
    return;
  }
  if (c.close_after_write) {
    ::shutdown(c.fd, SHUT_WR);
    ::close(c.fd);
    c.fd = -1;
    return;
  }
  // A request pipelined behind the one answered has begun already.
  c.reading_request = !c.in.empty();
  c.deadline = SteadyClock::now() + (c.reading_request ? limits_.request : limits_.idle);
  handle_requests(c);  // a request pipelined behind the one answered
}

}  // namespace sim::web

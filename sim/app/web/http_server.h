// A small HTTP/1.1 server on 127.0.0.1 for the dashboard: one thread polls every connection, each
// held to a deadline for its request and for its answer, their number bounded, so slow or idle
// clients cannot keep the page and its polls from being served.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "sim/app/web/http_request.h"

namespace sim::web {

class HttpServer {
 public:
  struct Limits {
    size_t connections = 32;                  // beyond: 503 at once, and closed
    std::chrono::milliseconds request{2000};  // from a request's first byte to its last
    std::chrono::milliseconds idle{5000};     // an open connection with no request begun
    std::chrono::milliseconds write{5000};    // to hand over a whole answer
    size_t slow_jobs = 2;                     // answers worked out off the server's thread
  };
  // An answer now, or work that takes long (it runs on a thread of its own, at most
  // Limits::slow_jobs at a time; beyond, 503) and gives the answer when done.
  using Answer = std::variant<HttpResponse, std::function<HttpResponse()>>;
  using Handler = std::function<Answer(const HttpRequest&)>;

  HttpServer(Handler handler, Limits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:port (0: a free one) and serves on a thread of its own. False with
  // `error` set (what went wrong) when the port cannot be had.
  bool start(int port, std::string& error);
  // Stops serving; waits for slow work in progress, which should watch stopping().
  void stop();
  bool stopping() const { return stopping_; }
  int port() const { return port_; }

 private:
  struct Connection {
    int fd = -1;
    uint64_t id = 0;
    std::string in, out;
    std::chrono::steady_clock::time_point deadline;  // of what it is waiting for now
    bool reading_request = false;                    // a request has begun
    bool busy = false;                               // slow work for it is in progress
    bool close_after_write = false;
  };
  struct Done {
    uint64_t id;
    std::string bytes;
    bool keep_alive;
  };

  void serve();
  void accept_all();
  void on_readable(Connection& c);
  void handle_requests(Connection& c);
  void on_writable(Connection& c);
  void send(Connection& c, const HttpResponse& r, bool keep_alive);
  void take_done();
  void wake();

  Handler handler_;
  Limits limits_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::list<Connection> connections_;
  uint64_t next_id_ = 1;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_ended_;
  size_t jobs_running_ = 0;  // detached threads; stop() waits for them
  std::vector<Done> done_;
};

}  // namespace sim::web

// One HTTP GET to the module's server through netlamp-sim's TCP bridge, as curl would send it,
// served between slices on non-blocking sockets: a scenario's http step.
#pragma once

#include <map>
#include <string>

namespace sim::app {

class HttpProbe {
 public:
  // Most bytes of an answer kept; the firmware's are about 120.
  static constexpr size_t kMaxAnswer = size_t{64} * 1024;

  // Connects to 127.0.0.1:port and sends "GET path HTTP/1.1" with Host, the extra headers and
  // "Connection: close".
  HttpProbe(int port, const std::string& path, const std::map<std::string, std::string>& headers);
  ~HttpProbe();
  HttpProbe(const HttpProbe&) = delete;
  HttpProbe& operator=(const HttpProbe&) = delete;

  // Sends what is left of the request and reads what came, without blocking.
  void poll();
  // The answer is complete (its Content-Length is in, or the server closed), or it failed (error()).
  bool done() const { return done_; }
  const std::string& error() const { return error_; }
  int status() const { return status_; }  // of the status line; 0 before it came
  const std::string& body() const { return body_; }
  // What the probe has seen so far, for a message: "no answer yet", "answered 200 with ...".
  std::string describe() const;

 private:
  void finish();
  bool complete() const;

  int fd_ = -1;
  std::string out_;     // the request's bytes not yet sent
  std::string answer_;  // everything read
  std::string body_;
  int status_ = 0;
  bool done_ = false;
  std::string error_;
};

}  // namespace sim::app

// netlamp-sim as a child process of the end-to-end tests, and their loopback TCP clients.
#include "e2e/sim_process.h"

#include "common/image.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace sim::e2e {

namespace fs = std::filesystem;

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(20);

int decode_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

// A fresh directory for a child's files; empty (and `error` set) when none can be made.
fs::path make_dir(const char* prefix, std::string& error) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot create a directory in " + fs::temp_directory_path().string() + ": " + std::strerror(errno);
    return {};
  }
  return pattern;
}

}  // namespace

fs::path sim_path() { return fs::path(NETLAMP_BINARY_DIR) / "netlamp-sim"; }

fs::path default_image_path() { return test::image_path(); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string missing_image(const BackEnd& b) { return b.runs_image ? test::image_missing() : std::string(); }

SimProcess::SimProcess(const std::vector<std::string>& args, const fs::path& stdout_path) {
  const fs::path exe = sim_path();
  if (!fs::exists(exe)) {
    error_ = exe.string() + " is not built: build the netlamp-sim target first (cmake --build build/host)";
    return;
  }
  dir_ = make_dir("netlamp-e2e", error_);
  if (dir_.empty()) return;
  std::vector<std::string> argv = {exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  spawn(std::move(argv), stdout_path.empty() ? dir_ / "stdout" : stdout_path, dir_ / "stderr");
}

SimProcess::~SimProcess() {
  stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

Program::Program(std::vector<std::string> argv, const std::vector<std::pair<int, int>>& fds) {
  dir_ = make_dir("netlamp-program", error_);
  if (dir_.empty()) return;
  spawn(std::move(argv), dir_ / "stdout", dir_ / "stderr", fds);
}

Program::~Program() {
  stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

ProgramRun run_program(std::vector<std::string> argv, std::chrono::seconds limit) {
  const std::string name = argv.empty() ? std::string() : argv[0];
  Program p(std::move(argv));
  ProgramRun r;
  if (!p.started()) {
    r.error = p.error();
    return r;
  }
  r.status = p.wait_exit(limit);
  r.out = p.out();
  r.err = p.err();
  if (!r.status)
    r.error = name + " still ran after " + std::to_string(limit.count()) + " s of wall time and was killed";
  return r;
}

void ChildProcess::spawn(std::vector<std::string> argv, const fs::path& out, const fs::path& err,
                         const std::vector<std::pair<int, int>>& fds) {
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (const auto& [from, to] : fds) posix_spawn_file_actions_adddup2(&files, from, to);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err.empty()) {
    posix_spawn_file_actions_adddup2(&files, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  const int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &files, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start " + argv[0] + ": " + std::strerror(rc);
  }
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    status_ = 128 + SIGKILL;
  }
}

bool ChildProcess::exited() {
  if (status_) return true;
  int wstatus = 0;
  if (::waitpid(pid_, &wstatus, WNOHANG) != pid_) return false;
  status_ = decode_status(wstatus);
  return true;
}

bool SimProcess::wait_for_text(const fs::path& file, const std::string& text) {
  const auto end = WallClock::now() + kLimit;
  while (WallClock::now() < end) {
    const bool gone = exited();  // before reading, so nothing written at the end is missed
    if (read_text(file).find(text) != std::string::npos) return true;
    if (gone) return false;
    std::this_thread::sleep_for(kPollPeriod);
  }
  return false;
}

int SimProcess::wait_for_http_port() {
  const std::string marker = "http://127.0.0.1:";
  if (!wait_for_text(dir_ / "stderr", marker)) return 0;
  const std::string text = err();
  return std::atoi(text.c_str() + text.find(marker) + marker.size());
}

std::optional<int> ChildProcess::wait_exit(std::chrono::seconds limit) {
  const auto end = WallClock::now() + limit;
  while (!exited()) {
    if (WallClock::now() >= end) {
      stop();
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  return status_;
}

void ChildProcess::signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

BoardRun::BoardRun(const BackEnd& backend, const std::vector<std::string>& extra, const std::string& speed) {
  error_ = missing_image(backend);
  if (!error_.empty()) return;
  web_port = free_port();
  std::vector<std::string> args = backend.args;
  // --duration only ends a run whose test died without stopping it; the test stops it long before
  // (the longest a run takes: idle, a million virtual seconds are minutes of wall time).
  args.insert(args.end(),
              {"--speed", speed, "--http-port", "0", "--web-port", std::to_string(web_port), "--duration", "1000000"});
  args.insert(args.end(), extra.begin(), extra.end());
  sim = std::make_unique<SimProcess>(args);
  if (!sim->started()) {
    error_ = sim->error();
    return;
  }
  port = sim->wait_for_http_port();
  if (port <= 0) error_ = "netlamp-sim did not say where it listens:\n" + sim->err();
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

std::string http_get(int port, const std::string& path) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  bool closed = false;
  const std::string reply = receive(fd, SIZE_MAX, closed, std::chrono::seconds(10));
  ::close(fd);
  const size_t body = reply.find("\r\n\r\n");
  return reply.compare(0, 12, "HTTP/1.1 200") == 0 && body != std::string::npos ? reply.substr(body + 4) : "";
}

BoardState read_board_state(int web_port) {
  const std::string json = http_get(web_port, "/state");
  auto field = [&](const char* name) -> const char* {
    const size_t at = json.find("\"" + std::string(name) + "\":");
    return at == std::string::npos ? nullptr : json.c_str() + at + std::strlen(name) + 3;
  };
  const char *led = field("led"), *time = field("virtual_time_s"), *length = field("console_length");
  if (led == nullptr || time == nullptr || length == nullptr) return {};
  return {true, std::strncmp(led, "true", 4) == 0, std::strtod(time, nullptr), std::strtoull(length, nullptr, 10)};
}

std::string receive_within(int fd, size_t n, bool& closed, int web_port, double virtual_s) {
  std::string got;
  closed = false;
  // The limit counts from the first state published after the call (the one at hand may lie many
  // virtual seconds back); the bytes are taken as they come all the while, so a client that reads
  // them closes as soon as a real one would.
  const double first = read_board_state(web_port).virtual_time_s;
  std::optional<double> end;
  const auto wall_end = WallClock::now() + kLimit;
  while (got.size() < n && WallClock::now() < wall_end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      const BoardState s = read_board_state(web_port);
      if (!s.valid) break;
      if (!end && s.virtual_time_s != first) end = s.virtual_time_s + virtual_s;
      if (end && s.virtual_time_s >= *end) break;
      continue;
    }
    char buf[512];
    const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
    if (r <= 0) {
      closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

bool pass_virtual_time(int web_port, double virtual_s) {
  // Counted from a state published after the call: an older one may lie many virtual seconds back.
  const double end = read_fresh_board_state(web_port).virtual_time_s + virtual_s;
  const auto wall_end = WallClock::now() + kLimit;
  while (WallClock::now() < wall_end) {
    const BoardState s = read_board_state(web_port);
    if (!s.valid) return false;
    if (s.virtual_time_s >= end) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

long resident_kib(pid_t pid) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

BoardState read_fresh_board_state(int web_port) {
  const BoardState before = read_board_state(web_port);
  const auto end = WallClock::now() + kLimit;
  while (before.valid && WallClock::now() < end) {
    const BoardState s = read_board_state(web_port);
    if (!s.valid || s.virtual_time_s != before.virtual_time_s) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

bool brought_up(const std::string& console) {
  const size_t last = console.find("AT+CIPSERVER=1,80\r\n");
  return last != std::string::npos && console.find(">-------- END response", last) != std::string::npos;
}

bool ChildProcess::running() { return started() && !exited(); }

bool wait_until_idle(SimProcess& sim, int web_port, double quiet_s) {
  const auto end = WallClock::now() + kLimit;
  uint64_t length = UINT64_MAX;
  double since = 0;
  while (WallClock::now() < end && sim.running()) {
    const BoardState s = read_board_state(web_port);
    if (s.valid && s.console_length != length) {
      length = s.console_length;
      since = s.virtual_time_s;
    } else if (s.valid && s.virtual_time_s - since >= quiet_s && brought_up(sim.out())) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string receive(int fd, size_t n, bool& closed, std::chrono::milliseconds limit) {
  std::string got;
  closed = false;
  const auto end = WallClock::now() + limit;
  while (got.size() < n && WallClock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) {
      closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

}  // namespace sim::e2e

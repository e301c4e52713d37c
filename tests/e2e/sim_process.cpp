// netlamp-sim as a child process of the end-to-end tests, and their loopback TCP clients.
#include "e2e/sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

fs::path sim_path() { return fs::path(NETLAMP_BINARY_DIR) / "netlamp-sim"; }

fs::path default_image_path() {
  return (fs::path(NETLAMP_BINARY_DIR).parent_path() / "arm" / "netlamp.elf").lexically_normal();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string missing_image(const BackEnd& b) {
  if (!b.runs_image || fs::exists(default_image_path())) return {};
  return "no firmware image at " + default_image_path().string() +
         ": build it first with `make image` (or `cmake --preset arm && cmake --build build/arm`); "
         "`make test` does that before it runs the tests";
}

SimProcess::SimProcess(const std::vector<std::string>& args, const fs::path& stdout_path) {
  const fs::path exe = sim_path();
  if (!fs::exists(exe)) {
    error_ = exe.string() + " is not built: build the netlamp-sim target first (cmake --build build/host)";
    return;
  }
  std::string pattern = (fs::temp_directory_path() / "netlamp-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot create a directory in " + fs::temp_directory_path().string() + ": " + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  std::vector<std::string> argv_text = {exe.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  const fs::path out = stdout_path.empty() ? dir_ / "stdout" : stdout_path;
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = ::posix_spawn(&pid_, exe.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start " + exe.string() + ": " + std::strerror(rc);
  }
}

SimProcess::~SimProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

bool SimProcess::exited() {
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

std::optional<int> SimProcess::wait_exit(std::chrono::seconds limit) {
  const auto end = WallClock::now() + limit;
  while (!exited()) {
    if (WallClock::now() >= end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      status_ = 128 + SIGKILL;
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  return status_;
}

void SimProcess::signal(int sig) const {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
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

std::string receive(int fd, size_t n, bool& closed, std::chrono::seconds limit) {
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

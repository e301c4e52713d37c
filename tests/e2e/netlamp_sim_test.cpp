// netlamp-sim as a user runs it: the firmware's web server reached over a real loopback socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Limits for conditions that normally hold within a second or two of wall time; they only stop
// a broken run from hanging the test.
constexpr auto kLimit = std::chrono::seconds(60);

std::string sim_path() {
  for (const char* rel : {"/netlamp-sim", "/sim/netlamp-sim"}) {
    const std::string p = std::string(NETLAMP_BINARY_DIR) + rel;
    if (fs::exists(p)) return p;
  }
  return {};
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NetlampSim : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string exe = sim_path();
    ASSERT_FALSE(exe.empty()) << "netlamp-sim is not built in " << NETLAMP_BINARY_DIR
                              << ": build it first (cmake --build build/host)";
    dir = fs::temp_directory_path() / ("netlamp_e2e_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    port = free_port();
    const std::string port_text = std::to_string(port);
    std::vector<std::string> args = {exe, "--native", "--speed", "max", "--http-port", port_text, "--duration", "900"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Connects to the simulator's port, retrying while the program starts up.
  int connect_client() {
    const auto end = Clock::now() + kLimit;
    while (Clock::now() < end) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // Reads until `n` bytes are in or the peer closes; "" plus what came when the limit passes.
  static std::string receive(int fd, size_t n, bool& closed) {
    std::string got;
    closed = false;
    const auto end = Clock::now() + kLimit;
    while (got.size() < n && Clock::now() < end) {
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

  bool wait_stdout(const std::string& text) {
    const auto end = Clock::now() + kLimit;
    while (Clock::now() < end) {
      if (read_file(dir / "stdout").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path dir;
  int port = 0;
  pid_t pid = -1;
};

TEST_F(NetlampSim, CurlLikeRequestSwitchesTheLedAndGetsTheFirmwaresResponse) {
  // Connected during the bring-up: the connection waits until the module's server is up.
  const int fd = connect_client();
  ASSERT_GE(fd, 0) << "netlamp-sim never listened on 127.0.0.1:" << port << "\n" << read_file(dir / "stderr");
  const std::string request = "GET /?effect=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  const std::string expected =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 16\r\n"
      "Connection: close\r\n\r\nLED on Nucleo ON";
  bool closed = false;
  EXPECT_EQ(receive(fd, expected.size(), closed), expected) << read_file(dir / "stdout");
  ::close(fd);
  EXPECT_TRUE(wait_stdout("Received control via WiFi\r\nControl received: 1\r\n"));
  EXPECT_TRUE(wait_stdout("\r\nSEND OK\r\n0,CLOSED\r\n"));  // the module has seen the client go

  // Five links at most: a sixth connection is closed at once, the five stay open.
  std::vector<int> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(connect_client());
  receive(clients[5], 1, closed);
  EXPECT_TRUE(closed) << "the sixth connection was not refused";
  for (int i = 0; i < 5; ++i) {
    char c;
    EXPECT_EQ(::recv(clients[i], &c, 1, MSG_DONTWAIT), -1) << "link " << i << " was closed";
  }
  for (int c : clients) ::close(c);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir / "stderr");
}

}  // namespace

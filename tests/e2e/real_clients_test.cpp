// HTTP clients nobody here wrote against the firmware image on the virtual board, as people and
// their tools use a lamp: several at once, without waiting for each other, reading to the end of
// the connection.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

// A figure of a client's summary: the number behind `label` ("Complete requests:" or
// "\"failed_transactions\":"), or -1 when it is not there.
long figure(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

class RealClients : public ::testing::Test {
 protected:
  void SetUp() override {
    board = std::make_unique<BoardRun>(kArmImage);
    ASSERT_EQ(board->error(), "");
    ASSERT_TRUE(board->wait_until_idle()) << "the firmware did not become idle:\n" << board->sim->out();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(board->port) + path; }

  // Runs a client to its end with a HOME of its own (siege writes its settings there); its
  // output, or nullopt (the test failed) when it did not start, end or succeed.
  std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) {
    std::error_code ec;
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("netlamp-client-" + std::to_string(::getpid()) + "-" + program);
    std::filesystem::create_directories(home, ec);
    std::vector<std::string> argv = {"env", "HOME=" + home.string(), program};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramRun r = run_program(argv);
    std::filesystem::remove_all(home, ec);
    EXPECT_TRUE(r.ok()) << program << " (tools/setup installs it): " << r.error << "\n" << r.out << r.err;
    if (!r.ok()) return std::nullopt;
    return r.out + r.err;
  }

  std::unique_ptr<BoardRun> board;
};

// ApacheBench keeps four requests in flight: each is kept by the firmware until its turn.
TEST_F(RealClients, ApacheBenchWithFourAtOnceGetsEveryAnswer) {
  const std::optional<std::string> out = run("ab", {"-n", "20", "-c", "4", "-s", "60", url("/?effect=1")});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(figure(*out, "Complete requests:"), 20) << *out;
  EXPECT_EQ(figure(*out, "Failed requests:"), 0) << *out;
  EXPECT_EQ(out->find("Non-2xx"), std::string::npos) << *out;
  EXPECT_TRUE(read_fresh_board_state(board->web_port).led);
}

// Siege reads each response to the end of its connection: the firmware's close ends each one,
// so the run ends by itself.
TEST_F(RealClients, SiegeReadingToTheEndOfTheConnectionEndsByItself) {
  const std::optional<std::string> out =
      run("siege", {"-c", "2", "-r", "5", "--no-parser", "--no-follow", "-j", url("/?effect=2")});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(figure(*out, "\"successful_transactions\":"), 10) << *out;
  EXPECT_EQ(figure(*out, "\"failed_transactions\":"), 0) << *out;
  EXPECT_FALSE(read_fresh_board_state(board->web_port).led);
}

// A browser asks for the page's icon with the page's URL, control and all, as its Referer: the
// icon is no control, and LD2 stays as the page left it.
TEST_F(RealClients, IconRequestRightAfterTheControlLeavesLd2AsThePageSetIt) {
  const std::optional<std::string> page = run("curl", {"-sS", "-m", "60", url("/?effect=1")});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, "LED on Nucleo ON");
  const std::optional<std::string> icon =
      run("curl", {"-sS", "-m", "60", "-H", "Referer: " + url("/?effect=2"), url("/favicon.ico")});
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(*icon, "Received invalid ctrl");
  EXPECT_TRUE(read_fresh_board_state(board->web_port).led);
}

// A client that reads until the server closes (HTTP/1.0 style) has the whole answer and then its
// end within 10 s of virtual time after the answer came.
TEST_F(RealClients, ClientReadingToTheEndGetsTheCloseSoonAfterTheAnswer) {
  const int fd = connect_loopback(board->port);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /?effect=1 HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  bool closed = false;
  const std::string answer = receive_within(fd, 114, closed, board->web_port, 30);
  EXPECT_EQ(answer.size(), 114u) << answer;
  const std::string rest = receive_within(fd, 1, closed, board->web_port, 10);
  ::close(fd);
  EXPECT_TRUE(closed) << "the connection was still open 10 s after the answer";
  EXPECT_EQ(rest, "");
}

// Five clients that connect and hold their links idle take all the module has: the next are
// refused, and netlamp-sim says so once, and at its end how many in all.
TEST_F(RealClients, ConnectionsBeyondTheFiveLinksAreRefusedAndSaidOnce) {
  std::vector<int> held;
  for (int i = 0; i < 5; ++i) held.push_back(connect_loopback(board->port));
  ASSERT_TRUE(pass_virtual_time(board->web_port, 1.0));  // the bridge takes them in
  for (int i = 0; i < 2; ++i) {
    const int fd = connect_loopback(board->port);
    ASSERT_GE(fd, 0);
    bool closed = false;
    EXPECT_EQ(receive_within(fd, 1, closed, board->web_port, 5), "");
    EXPECT_TRUE(closed) << "connection " << 6 + i << " was not refused";
    ::close(fd);
  }
  for (int fd : held) ::close(fd);
  board->sim->signal(SIGINT);
  ASSERT_TRUE(board->sim->wait_exit().has_value());
  const std::string err = board->sim->err();
  const std::string once = "a connection to the module's server was refused: all 5 of its links are in use";
  EXPECT_NE(err.find(once), std::string::npos) << err;
  EXPECT_EQ(err.find(once), err.rfind(once)) << err;
  EXPECT_NE(err.find("2 connection(s) to the module's server were refused in all"), std::string::npos) << err;
}

}  // namespace
}  // namespace sim::e2e

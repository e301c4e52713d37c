// The dashboard's controls and its guard: pause, step, pace and B1 over HTTP into the board
// controls the run loop applies; requests from elsewhere refused; malformed ones answered at once;
// slow clients held to their limits while the page is served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/app/board_controls.h"
#include "sim/app/web_dashboard.h"
#include "sim/board/board.h"

namespace sim {
namespace {

using app::BoardControls;
using nlohmann::json;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{3, 0};  // no answer here may take longer: the test fails rather than hangs
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends `bytes` on a fresh connection and returns everything the server answers until it closes
// or 3 s pass.
std::string exchange(int port, const std::string& bytes) {
  const int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    answer.append(buf, static_cast<size_t>(n));
    if (answer.find("\r\n\r\n") != std::string::npos && answer.find("Connection: close") == std::string::npos) break;
  }
  ::close(fd);
  return answer;
}

class DashboardControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dashboard_ = std::make_unique<WebDashboard>(
        WebDashboard::Options{.module_port = 1, .controls = &controls_, .max_speed = 1000});
    std::string error;
    ASSERT_TRUE(dashboard_->start(&error)) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", dashboard_->port());
    client_->set_read_timeout(3);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(dashboard_->port()); }
  httplib::Result post(const std::string& path, httplib::Headers headers) {
    return client_->Post(path.c_str(), headers, "", "");
  }
  httplib::Result page_post(const std::string& path) {
    return post(path, {{"Origin", origin()}, {"X-Netlamp-Token", dashboard_->token()}});
  }
  json state() {
    auto res = client_->Get("/state");
    return res ? json::parse(res->body) : json();
  }

  BoardControls controls_{1.0};
  std::unique_ptr<WebDashboard> dashboard_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(DashboardControlsTest, EachControlReachesTheBoardControlsAndStateShowsIt) {
  json s = state();
  EXPECT_EQ(s["controls"], true);
  EXPECT_EQ(s["paused"], false);
  EXPECT_EQ(s["pace"], 1.0);
  EXPECT_EQ(s["token"], dashboard_->token());
  EXPECT_EQ(dashboard_->token().size(), 32u);

  struct Case {
    const char* path;
    bool paused;
    double pace;
    double step_left_s;
    bool b1;
  } cases[] = {
      {"/control/pause", true, 1.0, 0, false},        {"/control/step?ms=1", true, 1.0, 0.001, false},
      {"/control/step?ms=1000", true, 1.0, 1, false}, {"/control/resume", false, 1.0, 0, false},
      {"/control/speed?x=0.1", false, 0.1, 0, false}, {"/control/speed?x=max", false, 0, 0, false},
      {"/control/b1?pressed=1", false, 0, 0, true},   {"/control/b1?pressed=0", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    auto res = page_post(c.path);
    ASSERT_TRUE(res) << c.path;
    ASSERT_EQ(res->status, 200) << c.path << ": " << res->body;
    const json answer = json::parse(res->body);  // the state after the control
    EXPECT_EQ(answer["paused"], c.paused) << c.path;
    EXPECT_DOUBLE_EQ(answer["pace"].get<double>(), c.pace) << c.path;
    EXPECT_DOUBLE_EQ(answer["step_left_s"].get<double>(), c.step_left_s) << c.path;
    EXPECT_EQ(answer["b1_pressed"], c.b1) << c.path;
  }
}

TEST_F(DashboardControlsTest, MalformedRequestsAreAnsweredAtOnceWith400) {
  const char* cases[] = {
      "/effect/3",
      "/effect/1?x=1",
      "/effect/",
      "/control/step",
      "/control/step?ms=0",
      "/control/step?ms=1e9",
      "/control/step?ms=abc",
      "/control/speed?x=0",
      "/control/speed?x=-1",
      "/control/speed?x=5000",
      "/control/speed?x=nan",
      "/control/b1",
      "/control/b1?pressed=yes",
  };
  for (const char* path : cases) {
    auto res = page_post(path);
    ASSERT_TRUE(res) << path << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 400) << path << ": " << res->body;
    EXPECT_NE(res->body.find("POST /"), std::string::npos) << path << " does not say what is expected: " << res->body;
  }
  auto body = client_->Post("/effect/1", {{"X-Netlamp-Token", dashboard_->token()}}, "effect=1", "text/plain");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 400);
  EXPECT_NE(body->body.find("takes no body"), std::string::npos) << body->body;
  EXPECT_EQ(page_post("/control/rewind")->status, 404);
  // No run loop has said that its back end can reset (the host build's cannot).
  auto reset = page_post("/control/reset");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->status, 409);
  EXPECT_NE(reset->body.find("--native"), std::string::npos) << reset->body;
  EXPECT_FALSE(controls_.status().paused);

  // As curl -X POST sends it: no Content-Length, no body. Complete at its head (a reader that
  // waited for a body would answer only at its read time-out, after the socket's 3 s limit).
  const std::string head = "POST /control/pause HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(dashboard_->port()) +
                           "\r\nX-Netlamp-Token: " + dashboard_->token() + "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(exchange(dashboard_->port(), head).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_TRUE(controls_.status().paused);
  struct Raw {
    std::string bytes;
    const char* status;
  } raws[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /state HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},  // no Host
      {"GET /state HTTP/1.1\r\nHost: x\r\nno colon\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /control/pause HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 "},
      {"POST /control/pause HTTP/1.1\r\nHost: x\r\nContent-Length: 99999\r\n\r\n", "HTTP/1.1 413 "},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n", "HTTP/1.1 431 "},
  };
  for (const Raw& r : raws)
    EXPECT_EQ(exchange(dashboard_->port(), r.bytes).rfind(r.status, 0), 0u) << r.bytes.substr(0, 60);
}

// What a page elsewhere can make a browser send (a form, a no-cors fetch, a rebound DNS name), and
// what the page itself lacks before it has read the token: all refused, and nothing changes.
TEST_F(DashboardControlsTest, StateChangingRequestsFromAnywhereButThePageAreRefused) {
  const std::string port = std::to_string(dashboard_->port());
  const std::string token = dashboard_->token();
  struct Case {
    const char* what;
    httplib::Headers headers;
    const char* says;
  } cases[] = {
      {"no token", {{"Origin", origin()}}, "X-Netlamp-Token"},
      {"a wrong token", {{"Origin", origin()}, {"X-Netlamp-Token", "0123"}}, "does not match"},
      {"a form on another loopback port",
       {{"Origin", "http://127.0.0.1:1"}, {"X-Netlamp-Token", token}},
       "http://127.0.0.1:1"},
      {"a sandboxed page", {{"Origin", "null"}, {"X-Netlamp-Token", token}}, "null"},
      {"another site by Sec-Fetch-Site", {{"Sec-Fetch-Site", "cross-site"}, {"X-Netlamp-Token", token}}, "cross-site"},
      {"a name rebound to 127.0.0.1",
       {{"Host", "rebound.example:" + port}, {"X-Netlamp-Token", token}},
       "answers only"},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/control/pause", "/control/b1?pressed=1", "/effect/1"}) {
      auto res = post(path, c.headers);
      ASSERT_TRUE(res) << c.what;
      EXPECT_EQ(res->status, 403) << c.what << " " << path;
      EXPECT_NE(res->body.find(c.says), std::string::npos) << c.what << ": " << res->body;
    }
  }
  const BoardControls::Status after = controls_.status();
  EXPECT_FALSE(after.paused);
  EXPECT_FALSE(after.b1_pressed);
  EXPECT_EQ(page_post("/control/pause")->status, 200);
  EXPECT_EQ(post("/control/resume", {{"Origin", "http://localhost:" + port}, {"X-Netlamp-Token", token}})->status, 200);
  EXPECT_EQ(post("/control/pause", {{"X-Netlamp-Token", token}})->status, 200);  // curl sends no Origin
}

TEST_F(DashboardControlsTest, APressDuringTheBringUpIsRefusedAtOnceWithTheReason) {
  auto res = page_post("/effect/1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_NE(json::parse(res->body)["error"].get<std::string>().find("not brought the WiFi module up"),
            std::string::npos)
      << res->body;
}

// Fourteen clients that each trickle a byte of a request now and then, and as many that connect
// and say nothing: the page and its polls are answered throughout, the tricklers are dropped at
// the request limit, and past the connection bound a newcomer is told so at once.
TEST_F(DashboardControlsTest, SlowClientsDoNotStarveThePage) {
  std::vector<int> slow;
  for (int i = 0; i < 14; ++i) slow.push_back(connect_to(dashboard_->port()));
  for (int round = 0; round < 10; ++round) {
    for (int fd : slow) ::send(fd, "G", 1, MSG_NOSIGNAL);
    auto res = client_->Get("/state");
    ASSERT_TRUE(res) << "round " << round << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(client_->Get("/")->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Three seconds after their first byte, past the 2 s request limit: told and closed.
  char buf[256];
  const ssize_t n = ::recv(slow[0], buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).rfind("HTTP/1.1 408 ", 0), 0u);
  for (int fd : slow) ::close(fd);

  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect_to(dashboard_->port()));
  const ssize_t m = ::recv(idle.back(), buf, sizeof buf, 0);
  ASSERT_GT(m, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(m)).rfind("HTTP/1.1 503 ", 0), 0u);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(client_->Get("/state")->status, 200);
}

TEST_F(DashboardControlsTest, FaviconIsAPng) {
  auto res = client_->Get("/favicon.ico");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(res->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// A back end that runs nothing and counts the processor resets asked of it.
class CountingCpu : public Backend {
 public:
  explicit CountingCpu(bool resettable) : resettable_(resettable) {}
  void run_for(Duration) override {}
  bool run_until(const std::function<bool()>& cond, Duration) override { return cond(); }
  const Halt& halt() const override { return halt_; }
  const char* name() const override { return "counting"; }
  bool can_reset() const override { return resettable_; }
  void reset_processor() override { ++resets; }
  int resets = 0;

 private:
  bool resettable_;
  Halt halt_;
};

// The run loop's side: what each request makes of the next slice, and B1 on the pin.
TEST(BoardControls, TurnsFollowTheRequests) {
  Board board;
  CountingCpu cpu(false);
  BoardControls c(1.0);
  BoardControls::Turn t = c.take_turn(board, cpu, std::chrono::milliseconds(0));
  EXPECT_TRUE(t.run);
  EXPECT_FALSE(t.limit);
  EXPECT_FALSE(t.repace);

  c.pause();
  t = c.take_turn(board, cpu, std::chrono::milliseconds(1));
  EXPECT_FALSE(t.run);
  EXPECT_TRUE(t.repace);

  ASSERT_TRUE(c.step(milliseconds(1)));
  t = c.take_turn(board, cpu, std::chrono::milliseconds(0));
  EXPECT_TRUE(t.run);
  EXPECT_EQ(t.limit, Duration(milliseconds(1)));
  c.ran(microseconds(400));
  EXPECT_EQ(c.take_turn(board, cpu, std::chrono::milliseconds(0)).limit, Duration(microseconds(600)));
  c.ran(microseconds(600));
  EXPECT_FALSE(c.take_turn(board, cpu, std::chrono::milliseconds(0)).run);  // paused again after the step

  EXPECT_FALSE(c.step(Duration(0)));
  EXPECT_FALSE(c.step(seconds(61)));
  EXPECT_FALSE(c.set_speed(-1));
  EXPECT_FALSE(c.set_speed(0.0001));
  ASSERT_TRUE(c.set_speed(0));
  c.resume();
  t = c.take_turn(board, cpu, std::chrono::milliseconds(0));
  EXPECT_TRUE(t.run);
  EXPECT_EQ(t.speed, 0);
  EXPECT_TRUE(t.repace);

  EXPECT_TRUE(board.gpio('C').pad_level(Board::kButtonPin));
  c.set_b1(true);
  EXPECT_TRUE(board.gpio('C').pad_level(Board::kButtonPin)) << "applied by the run loop only";
  c.take_turn(board, cpu, std::chrono::milliseconds(0));
  EXPECT_FALSE(board.gpio('C').pad_level(Board::kButtonPin)) << "B1 pressed pulls PC13 low";
  c.set_b1(false);
  c.take_turn(board, cpu, std::chrono::milliseconds(0));
  EXPECT_TRUE(board.gpio('C').pad_level(Board::kButtonPin));
  EXPECT_FALSE(c.can_reset());
  EXPECT_FALSE(c.reset()) << "a back end that cannot reset";
}

// The reset button: the models back to their reset state at the next turn, the processor reset by
// its back end, B1 still held; LD2 and the panel's lines let go as the pins stop driving.
TEST(BoardControls, ResetPutsTheModelsBackAndResetsTheProcessor) {
  Board board;
  CountingCpu cpu(true);
  BoardControls c(1.0);
  c.take_turn(board, cpu, std::chrono::milliseconds(0));  // learns that the back end can reset
  ASSERT_TRUE(c.can_reset());
  // As the firmware leaves them: GPIOA clocked, PA5 an output driven high (LD2 on).
  board.bus().write(0x4002102C, 0x1, 4);         // RCC_IOPENR: IOPAEN
  board.bus().write(0x50000000, 0xEBFFF7FF, 4);  // GPIOA_MODER: PA5 output
  board.bus().write(0x50000018, 1u << 5, 4);     // GPIOA_BSRR: PA5 high
  ASSERT_TRUE(board.led().on());
  c.set_b1(true);
  c.take_turn(board, cpu, std::chrono::milliseconds(0));

  ASSERT_TRUE(c.reset());
  EXPECT_EQ(cpu.resets, 0) << "applied by the run loop only";
  c.take_turn(board, cpu, std::chrono::milliseconds(0));
  EXPECT_EQ(cpu.resets, 1);
  EXPECT_EQ(c.status().resets, 1u);
  EXPECT_FALSE(board.led().on()) << "PA5 no longer drives LD2";
  EXPECT_EQ(board.gpio('A').mode(5), Gpio::kModeAnalog);
  EXPECT_EQ(board.rcc().peek(0x2C), 0u) << "RCC_IOPENR back to its reset value";
  EXPECT_EQ(board.clock().core_hz(), 2'097'152u) << "the core runs on MSI again";
  EXPECT_FALSE(board.gpio('C').pad_level(Board::kButtonPin)) << "B1 is still held";
  EXPECT_TRUE(board.guest_log().kinds().empty()) << "a reset reports nothing";
}

}  // namespace
}  // namespace sim

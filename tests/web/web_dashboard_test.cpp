// The dashboard's HTTP interface, against a fake snapshot and a fake module TCP server on loopback.
#include "sim/app/web_dashboard.h"

#include "sim/app/board_controls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "web/fake_module.h"

namespace sim {
namespace {

// The firmware's answer to effect=1 on link 0: 114 bytes.
constexpr char kLedOnAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 16\r\n"
    "Connection: close\r\n\r\nLED on Nucleo ON";

// The raw text of a JSON member, e.g. `true`, `1.500000` or a quoted string with its escapes.
std::string member(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<missing " + key + ">";
  at += key.size() + 3;
  size_t end = at;
  if (json[at] == '"') {
    for (end = at + 1; json[end] != '"'; ++end) end += json[end] == '\\';
    ++end;
  } else {
    end = json.find_first_of(",}", at);
  }
  return json.substr(at, end - at);
}

// A blue screen (RGB565) with a yellow pixel at (10, 20) and a grey one at (11, 20).
std::vector<uint16_t> panel_image() {
  std::vector<uint16_t> pixels(WebDashboard::kPanelPixels, 0x001F);
  pixels[20 * 240 + 10] = 0xFFE0;
  pixels[20 * 240 + 11] = 0x8410;
  return pixels;
}

class WebDashboardTest : public ::testing::Test {
 protected:
  void start(int module_port) {
    dashboard_ = std::make_unique<WebDashboard>(
        WebDashboard::Options{.module_port = module_port, .controls = &controls_, .max_speed = 1000});
    std::string error;
    ASSERT_TRUE(dashboard_->start(&error)) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", dashboard_->port());
    client_->set_read_timeout(30);
  }
  void publish(std::string_view console, Duration t, bool with_panel = true) {
    WebDashboard::Snapshot s;
    if (with_panel) s.panel = panel_;
    s.led = true;
    s.console_new = console;
    s.virtual_time = t;
    s.speed = 2.0;
    s.module_up = true;
    dashboard_->publish(s);
  }
  // A POST as the dashboard's own page sends it: its origin and the run's token.
  httplib::Result post(const std::string& path) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(dashboard_->port());
    return client_->Post(path.c_str(), {{"Origin", origin}, {"X-Netlamp-Token", dashboard_->token()}}, "", "");
  }
  std::string get(const std::string& path, int expected_status = 200) {
    auto res = client_->Get(path.c_str());
    if (!res) return "<no answer: " + httplib::to_string(res.error()) + ">";
    EXPECT_EQ(res->status, expected_status) << path << ": " << res->body;
    return res->body;
  }

  std::vector<uint16_t> panel_ = panel_image();
  app::BoardControls controls_{1.0};
  std::unique_ptr<WebDashboard> dashboard_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(WebDashboardTest, StateShowsTheLatestSnapshotAndCountsPanelChanges) {
  start(8091);
  EXPECT_EQ(member(get("/state"), "frame"), "0");
  publish("ready\r\n", milliseconds(1500));
  std::string state = get("/state");
  EXPECT_EQ(member(state, "led"), "true");
  EXPECT_EQ(member(state, "virtual_time_s"), "1.500000");
  EXPECT_EQ(member(state, "speed"), "2.000");
  EXPECT_EQ(member(state, "console_length"), "7");
  EXPECT_EQ(member(state, "frame"), "1");
  EXPECT_EQ(member(state, "halted"), "false");
  EXPECT_EQ(member(state, "module_port"), "8091");

  publish("", milliseconds(1600));  // the same picture is not a new frame
  EXPECT_EQ(member(get("/state"), "frame"), "1");
  panel_[0] = 0x001E;
  publish("", milliseconds(1700));
  EXPECT_EQ(member(get("/state"), "frame"), "2");
  publish("", milliseconds(1800), /*with_panel=*/false);  // no image: the last one stays
  EXPECT_EQ(member(get("/state"), "frame"), "2");
}

TEST_F(WebDashboardTest, ConsoleServesBytesFromAnOffset) {
  start(8091);
  publish("AT\r\r\n", milliseconds(1));
  publish(std::string_view("OK\x01\xff\"\\", 6), milliseconds(2));  // 11 bytes in all
  struct Case {
    std::string query;
    std::string start, end, text;
  } cases[] = {
      {"from=0", "0", "11", R"("AT\r\r\nOK\u0001\u00ff\"\\")"},
      {"from=5", "5", "11", R"("OK\u0001\u00ff\"\\")"},
      {"from=11", "11", "11", R"("")"},
      {"from=99", "11", "11", R"("")"},  // ahead of the log (an earlier run's offset)
  };
  for (const Case& c : cases) {
    std::string json = get("/console?" + c.query);
    EXPECT_EQ(member(json, "start"), c.start) << c.query;
    EXPECT_EQ(member(json, "end"), c.end) << c.query;
    EXPECT_EQ(member(json, "text"), c.text) << c.query;
  }
  for (const char* bad : {"from=abc", "from=-1", "from=", "from=5x"})
    EXPECT_NE(get(std::string("/console?") + bad, 400).find("byte offset"), std::string::npos) << bad;
}

TEST_F(WebDashboardTest, ConsoleKeepsTheLatestMegabyteAndSaysWhereItStarts) {
  start(8091);
  std::string chunk(256 * 1024, 'x');
  for (int i = 0; i < 9; ++i) publish(chunk, milliseconds(i));  // 2.25 MiB
  publish("tail", milliseconds(10));
  const uint64_t total = 9 * chunk.size() + 4;
  EXPECT_EQ(member(get("/state"), "console_length"), std::to_string(total));
  std::string json = get("/console?from=0");
  uint64_t start = std::stoull(member(json, "start"));
  EXPECT_GT(start, 0u);
  EXPECT_LE(total - start, 2 * WebDashboard::kConsoleKeep);
  EXPECT_GE(total - start, WebDashboard::kConsoleKeep);
  std::string text = member(json, "text");
  EXPECT_EQ(text.size(), total - start + 2);
  EXPECT_EQ(text.substr(text.size() - 6), "xtail\"");
}

TEST_F(WebDashboardTest, PanelPngDecodesToTheScreen) {
  start(8091);
  EXPECT_NE(get("/panel.png", 503).find("not shown a panel"), std::string::npos);
  publish("", milliseconds(1));
  auto res = client_->Get("/panel.png");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, res->body.data(), res->body.size())) << image.message;
  EXPECT_EQ(image.width, 240u);
  EXPECT_EQ(image.height, 320u);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  auto pixel = [&](int x, int y) {
    size_t at = (size_t(y) * 240 + size_t(x)) * 3;
    return std::vector<int>{rgb[at], rgb[at + 1], rgb[at + 2]};
  };
  EXPECT_EQ(pixel(10, 20), (std::vector<int>{0xFF, 0xFF, 0x00}));
  EXPECT_EQ(pixel(11, 20), (std::vector<int>{0x84, 0x82, 0x84}));  // top bits repeated below
  EXPECT_EQ(pixel(12, 20), (std::vector<int>{0x00, 0x00, 0xFF}));
  EXPECT_EQ(pixel(239, 319), (std::vector<int>{0x00, 0x00, 0xFF}));
}

TEST_F(WebDashboardTest, PublishRefusesAPanelOfTheWrongSize) {
  start(8091);
  std::vector<uint16_t> small(240 * 319);
  WebDashboard::Snapshot s;
  s.panel = small;
  EXPECT_THROW(dashboard_->publish(s), std::invalid_argument);
}

TEST_F(WebDashboardTest, EffectButtonsSendABrowserRequestAndReturnTheFirmwaresAnswer) {
  for (int effect : {1, 2}) {
    std::string answer = kLedOnAnswer;
    // The module passes the response on in pieces; the answer is whole only by its Content-Length.
    test::FakeModule module({answer.substr(0, 40), answer.substr(40, 60), answer.substr(100)});
    start(module.port());
    publish("", seconds(20));
    auto res = post("/effect/" + std::to_string(effect));
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(member(res->body, "complete"), "true");
    EXPECT_EQ(member(res->body, "answer"),
              "\"HTTP/1.1 200 OK\\r\\nContent-Type: text/html; charset=UTF-8\\r\\nContent-Length: 16\\r\\n"
              "Connection: close\\r\\n\\r\\nLED on Nucleo ON\"");
    std::string request = module.wait_request();
    EXPECT_EQ(request.rfind("GET /?effect=" + std::to_string(effect) + " HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(module.port()) + "\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nUser-Agent: "), std::string::npos);
    EXPECT_NE(request.find("\r\nConnection: close\r\n\r\n"), std::string::npos);
    // The firmware misses what arrives after its receive window ends, at 9600 baud.
    EXPECT_LT(request.size(), 160u);
  }
}

TEST_F(WebDashboardTest, EffectWithoutAnAnswerSaysWhy) {
  struct Case {
    const char* what;
    bool halt;
    const char* error;
  } cases[] = {
      {"time runs out", false, "no complete answer within 60 s of virtual time"},
      {"the firmware halts", true, "the firmware halted before it answered"},
  };
  for (const Case& c : cases) {
    test::FakeModule module({});  // hears the request, never answers
    start(module.port());
    publish("", seconds(100));
    std::thread press([&] {
      auto res = post("/effect/1");
      ASSERT_TRUE(res) << c.what;
      EXPECT_EQ(res->status, 502) << c.what;
      EXPECT_EQ(member(res->body, "complete"), "false") << c.what;
      EXPECT_NE(member(res->body, "error").find(c.error), std::string::npos) << c.what << ": " << res->body;
    });
    module.wait_request();
    WebDashboard::Snapshot s;
    s.virtual_time = c.halt ? seconds(101) : seconds(160);
    s.halted = c.halt;
    dashboard_->publish(s);
    press.join();
  }
}

TEST_F(WebDashboardTest, EffectWithNothingOnTheModulePortNamesThePort) {
  int free_port;
  {
    test::FakeModule gone({});
    free_port = gone.port();
  }
  start(free_port);
  publish("", seconds(20));
  auto res = post("/effect/2");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_NE(res->body.find("127.0.0.1:" + std::to_string(free_port)), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("--http-port " + std::to_string(free_port)), std::string::npos) << res->body;
  EXPECT_EQ(post("/effect/3")->status, 400);
  EXPECT_EQ(client_->Get("/effect/1")->status, 405);
}

TEST_F(WebDashboardTest, ListensOnLoopbackOnlyAndAnswersOnlyToLoopbackNames) {
  start(8091);
  auto connects = [&](const char* address) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(dashboard_->port()));
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  };
  EXPECT_TRUE(connects("127.0.0.1"));
  // Another loopback address reaches a socket bound to every address, not one bound to 127.0.0.1.
  EXPECT_FALSE(connects("127.0.0.2"));

  EXPECT_EQ(client_->Get("/state", {{"Host", "localhost:" + std::to_string(dashboard_->port())}})->status, 200);
  auto res = client_->Get("/state", {{"Host", "rebound.example:" + std::to_string(dashboard_->port())}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(dashboard_->url(), "http://127.0.0.1:" + std::to_string(dashboard_->port()) + "/");
}

TEST_F(WebDashboardTest, StartOnATakenPortSaysWhatToDo) {
  start(8091);
  WebDashboard second(WebDashboard::Options{.port = dashboard_->port()});
  std::string error;
  EXPECT_FALSE(second.start(&error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(dashboard_->port())), std::string::npos) << error;
  EXPECT_NE(error.find("--web-port"), std::string::npos) << error;
}

TEST_F(WebDashboardTest, PageIsSelfContained) {
  start(8091);
  auto res = client_->Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  for (const char* needed :
       {"LED on (effect=1)", "LED off (effect=2)", "/panel.png", "/console?from=", "pixelated", "</html>"})
    EXPECT_NE(res->body.find(needed), std::string::npos) << needed;
  for (const char* outside : {"http://", "https://", "//fonts.", "@import"})
    EXPECT_EQ(res->body.find(outside), std::string::npos) << outside;
}

}  // namespace
}  // namespace sim

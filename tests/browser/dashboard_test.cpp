// The dashboard in a real browser, against the firmware image on the virtual board: each control
// (effects, B1, pause, steps, speed, reset) driven with the mouse at both window sizes, the first screen's layout
// checked by the elements' boxes, no error in the page's console; and a page of another loopback origin that tries to
// drive it and cannot.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "browser/chromium.h"
#include "e2e/sim_process.h"

namespace sim::browser {
namespace {

using nlohmann::json;
using WallClock = std::chrono::steady_clock;

json board_state(int web_port) {
  const std::string body = e2e::http_get(web_port, "/state");
  return body.empty() ? json() : json::parse(body, nullptr, false);
}

// Waits (at most e2e::kLimit of wall time) until `holds` is true of the dashboard's /state.
bool wait_state(int web_port, const std::function<bool(const json&)>& holds) {
  const auto end = WallClock::now() + e2e::kLimit;
  while (WallClock::now() < end) {
    const json s = board_state(web_port);
    if (s.is_object() && holds(s)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  double x() const { return (left + right) / 2; }
  double y() const { return (top + bottom) / 2; }
};

class DashboardPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // At real time, so the page is seen before the module is up; the test speeds it up.
    ASSERT_EQ(e2e::missing_image(e2e::kArmImage), "");
    web_port = e2e::free_port();
    sim = std::make_unique<e2e::SimProcess>(std::vector<std::string>{"--speed", "1", "--http-port", "0", "--web-port",
                                                                     std::to_string(web_port), "--duration", "3600"});
    ASSERT_TRUE(sim->started()) << sim->error();
    ASSERT_GT(sim->wait_for_http_port(), 0) << sim->err();
    chromium = std::make_unique<Chromium>();
    ASSERT_EQ(chromium->error(), "");
  }
  void TearDown() override {
    if (chromium != nullptr && check_page_errors) {
      EXPECT_TRUE(chromium->page_errors().empty()) << "the page reported errors:\n" << errors();
    }
  }
  std::string errors() const {
    std::string all;
    for (const std::string& e : chromium->page_errors()) all += e + "\n";
    return all;
  }
  bool open(int width, int height, bool mobile) {
    return chromium->set_viewport(width, height, mobile) &&
           chromium->load("http://127.0.0.1:" + std::to_string(web_port) + "/", [] { return false; });
  }
  // Waits until a script expression in the page is true.
  bool page_until(const std::string& expression) {
    const auto end = WallClock::now() + e2e::kLimit;
    while (WallClock::now() < end) {
      if (chromium->evaluate("!!(" + expression + ")") == "true") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  Box box(const std::string& selector) {
    const json b =
        json::parse(chromium->evaluate("(() => { const r = document.querySelector('" + selector +
                                       "').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()"),
                    nullptr, false);
    if (!b.is_array() || b.size() != 4) return {};
    return Box{b[0], b[1], b[2], b[3]};
  }
  void click(const std::string& selector) {
    const Box b = box(selector);
    chromium->mouse("mouseMoved", b.x(), b.y());
    chromium->mouse("mousePressed", b.x(), b.y());
    chromium->mouse("mouseReleased", b.x(), b.y());
  }
  // Every element lies inside the first screen of width x height, with room of its own.
  void expect_first_screen(const std::vector<std::string>& selectors, int width, int height) {
    std::vector<Box> boxes;
    for (const std::string& s : selectors) {
      const Box b = box(s);
      EXPECT_GT(b.right - b.left, 10) << s << " is not shown";
      EXPECT_GT(b.bottom - b.top, 10) << s << " is not shown";
      EXPECT_GE(b.left, 0) << s;
      EXPECT_GE(b.top, 0) << s;
      EXPECT_LE(b.right, width) << s << " reaches past the window's right edge";
      EXPECT_LE(b.bottom, height) << s << " lies below the first screen";
      for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& o = boxes[i];
        const bool apart = b.right <= o.left || o.right <= b.left || b.bottom <= o.top || o.bottom <= b.top;
        EXPECT_TRUE(apart) << s << " overlaps " << selectors[i];
      }
      boxes.push_back(b);
    }
  }
  // Virtual time once the dashboard has published what the board did (it does every 50 ms of
  // wall time, and at once when a pause or a step's end holds the board).
  double settled_virtual_time() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return board_state(web_port)["virtual_time_s"];
  }

  bool wait_until_idle() { return e2e::wait_until_idle(*sim, web_port); }

  std::unique_ptr<e2e::SimProcess> sim;
  int web_port = 0;
  std::unique_ptr<Chromium> chromium;
  bool check_page_errors = true;
};

const std::vector<std::string> kFirstScreen = {
    "#panel", "#led", "[data-effect=\"1\"]", "[data-effect=\"2\"]", "#b1", "#pause", "#step-ms", "#step-s",
    "#reset", "#pace"};

TEST_F(DashboardPage, EveryControlWorksAtDesktopAndPhoneSize) {
  ASSERT_TRUE(open(1280, 800, false)) << chromium->error();
  ASSERT_TRUE(page_until("document.getElementById('pause').disabled === false")) << "the page never got the state";
  // During the bring-up the LED buttons are off, and say why.
  EXPECT_EQ(chromium->evaluate("document.querySelector('[data-effect=\"1\"]').disabled"), "true");
  EXPECT_NE(chromium->evaluate("document.querySelector('[data-effect=\"2\"]').title").find("WiFi module"),
            std::string::npos);
  EXPECT_NE(chromium->evaluate("document.getElementById('controls-note').textContent").find("WiFi module"),
            std::string::npos);
  expect_first_screen(kFirstScreen, 1280, 800);
  EXPECT_GE(box("#panel").bottom - box("#panel").top, 600) << "the panel is shown at less than its height x 1.875";

  // Pause: virtual time stands still. Step 1 ms, then 1 s: it moves by that much.
  click("#pause");
  ASSERT_TRUE(wait_state(web_port, [](const json& s) { return s["paused"] == true; }));
  ASSERT_TRUE(page_until("document.getElementById('pause').textContent === 'Resume'"));
  const double paused_at = settled_virtual_time();
  EXPECT_EQ(settled_virtual_time(), paused_at);
  click("#step-ms");
  ASSERT_TRUE(wait_state(web_port, [&](const json& s) { return s["virtual_time_s"] > paused_at; }));
  EXPECT_NEAR(settled_virtual_time() - paused_at, 0.001, 1e-5);
  click("#step-s");
  // At real time, as the board runs now, a second of virtual time takes one of wall time.
  ASSERT_TRUE(wait_state(web_port, [&](const json& s) { return s["virtual_time_s"] > paused_at + 0.5; }));
  ASSERT_TRUE(wait_state(web_port, [&](const json& s) { return s["step_left_s"] == 0; }));
  EXPECT_NEAR(settled_virtual_time() - paused_at, 1.001, 1e-5);

  // Speed, then resume: the board runs unpaced, brings the module up, and the LED buttons come on.
  chromium->evaluate(
      "(() => { const p = document.getElementById('pace'); p.value = 'max'; "
      "p.dispatchEvent(new Event('change')); })()");
  ASSERT_TRUE(wait_state(web_port, [](const json& s) { return s["pace"] == 0; }));
  click("#pause");
  ASSERT_TRUE(wait_state(web_port, [](const json& s) { return s["paused"] == false; }));
  ASSERT_TRUE(page_until("!document.querySelector('[data-effect=\"1\"]').disabled")) << "LED buttons stay off";
  ASSERT_TRUE(wait_until_idle());

  click("[data-effect=\"1\"]");
  ASSERT_TRUE(wait_state(web_port, [](const json& s) { return s["led"] == true; })) << sim->out();
  ASSERT_TRUE(page_until("document.getElementById('led-text').textContent === 'LD2 on'"));
  ASSERT_TRUE(page_until("document.getElementById('answer').textContent.includes('LED on Nucleo ON')"));

  // B1 held with the mouse: PC13 low while the button is down.
  const Box b1 = box("#b1");
  chromium->mouse("mouseMoved", b1.x(), b1.y());
  chromium->mouse("mousePressed", b1.x(), b1.y());
  EXPECT_TRUE(wait_state(web_port, [](const json& s) { return s["b1_pin_low"] == true; }));
  chromium->mouse("mouseReleased", b1.x(), b1.y());
  EXPECT_TRUE(wait_state(web_port, [](const json& s) { return s["b1_pin_low"] == false; }));

  chromium->evaluate(
      "(() => { const p = document.getElementById('pace'); p.value = '0.1'; "
      "p.dispatchEvent(new Event('change')); })()");
  EXPECT_TRUE(wait_state(web_port, [](const json& s) { return s["pace"] == 0.1; }));
  chromium->evaluate(
      "(() => { const p = document.getElementById('pace'); p.value = 'max'; "
      "p.dispatchEvent(new Event('change')); })()");
  EXPECT_TRUE(wait_state(web_port, [](const json& s) { return s["pace"] == 0; }));

  // Reset (B2): LD2 goes off with the pins, and the firmware starts again from its reset vector.
  const uint64_t console_before = board_state(web_port)["console_length"];
  click("#reset");
  ASSERT_TRUE(wait_state(web_port, [](const json& s) { return s["resets"] == 1; }));
  EXPECT_TRUE(wait_state(web_port, [](const json& s) { return s["led"] == false; }));
  EXPECT_TRUE(page_until("document.getElementById('led-text').textContent === 'LD2 off'"));
  ASSERT_TRUE(e2e::wait_until_idle(*sim, web_port));
  const std::string console = sim->out();
  EXPECT_NE(console.find("AT+RST", console_before), std::string::npos) << "no second bring-up after the reset";
  EXPECT_EQ(board_state(web_port)["guest_errors"], 0);

  // A 412 px wide phone: the controls first, each within the width, LD2 and the buttons on screen.
  ASSERT_TRUE(open(412, 915, true)) << chromium->error();
  ASSERT_TRUE(page_until("!document.querySelector('[data-effect=\"2\"]').disabled"));
  expect_first_screen(
      {"#led", "[data-effect=\"1\"]", "[data-effect=\"2\"]", "#b1", "#pause", "#step-ms", "#step-s", "#reset", "#pace"},
      412, 915);
  const Box panel = box("#panel");
  EXPECT_LE(panel.right, 412) << "the panel reaches past the phone's width";
  EXPECT_GE(panel.left, 0);
  ASSERT_TRUE(wait_until_idle());
  click("[data-effect=\"1\"]");  // LD2 is off since the reset
  EXPECT_TRUE(wait_state(web_port, [](const json& s) { return s["led"] == true; })) << sim->out();
  EXPECT_TRUE(page_until("document.getElementById('led-text').textContent === 'LD2 on'"));
}

// A page served from another loopback port, as any web site the user visits could serve it: a
// form post and two no-cors fetches at the dashboard. Each reaches it and is refused; LD2, the
// pause and B1 stay as they were.
TEST_F(DashboardPage, APageOfAnotherOriginCannotDriveTheBoard) {
  ASSERT_TRUE(wait_state(web_port, [](const json& s) { return s["pace"] == 1; }));
  const std::string target = "http://127.0.0.1:" + std::to_string(web_port);
  EXPECT_EQ(board_state(web_port)["refused"], 0);
  httplib::Server other;
  const std::string page = R"(<!doctype html><html><body>
<iframe name="sink"></iframe>
<form id="f" method="POST" action=")" +
                           target + R"(/effect/1" target="sink" enctype="text/plain">
<input name="x" value="1"></form>
<script>
fetch(')" + target + R"(/control/pause', { method: 'POST', mode: 'no-cors' }).catch(() => {});
fetch(')" + target + R"(/control/b1?pressed=1', { method: 'POST', mode: 'no-cors',
      headers: { 'X-Netlamp-Token': 'guessed' } }).catch(() => {});
document.getElementById('f').submit();
</script></body></html>)";
  other.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  other.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  const int other_port = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(other_port, 0);
  std::thread serving([&] { other.listen_after_bind(); });

  // Full speed now, through the dashboard's own interface as a script drives it; up and idle
  // first, so an effect request the dashboard took would switch LD2 on.
  const std::string token = board_state(web_port)["token"];
  httplib::Client dash("127.0.0.1", web_port);
  ASSERT_EQ(dash.Post("/control/speed?x=max", {{"X-Netlamp-Token", token}}, "", "")->status, 200);
  ASSERT_TRUE(wait_until_idle());

  const bool loaded = chromium->load("http://127.0.0.1:" + std::to_string(other_port) + "/", [] { return false; });
  EXPECT_TRUE(loaded) << chromium->error();
  EXPECT_TRUE(wait_state(web_port, [](const json& s) { return s["refused"] >= 3; }))
      << "the page's requests did not all reach the dashboard: " << board_state(web_port).dump();
  // An effect request taken would have switched LD2 on about 3 s of virtual time later.
  ASSERT_TRUE(e2e::pass_virtual_time(web_port, 6));
  const json s = board_state(web_port);
  EXPECT_EQ(s["led"], false);
  EXPECT_EQ(s["paused"], false);
  EXPECT_EQ(s["b1_pressed"], false);
  EXPECT_EQ(s["b1_pin_low"], false);
  other.stop();
  serving.join();
  // The refusals show in the other page's console as failed loads: its errors, not the dashboard's.
  check_page_errors = false;
}

}  // namespace
}  // namespace sim::browser

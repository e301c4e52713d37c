// netlamp-sim's --web-port attachment: what it hands the dashboard from a board.
#include "sim/app/web/web_view.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>

namespace sim::app {
namespace {

// Advances virtual time only; the test drives the board's devices itself.
class StillBackend : public Backend {
 public:
  explicit StillBackend(Board& board) : board_(board) {}
  void run_for(Duration d) override { board_.clock().advance_to(board_.clock().now() + d); }
  bool run_until(const std::function<bool()>& cond, Duration) override { return cond(); }
  const Halt& halt() const override { return halt_; }
  const char* name() const override { return "still"; }
  Halt halt_;

 private:
  Board& board_;
};

std::string member(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<missing " + key + ">";
  at += key.size() + 3;
  size_t end = json[at] == '"' ? json.find('"', at + 1) + 1 : json.find_first_of(",}", at);
  return json.substr(at, end - at);
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    view_ = std::make_unique<WebView>(ctx_, 0, 8091, error);
    ASSERT_EQ(error, "");
    client_ = std::make_unique<httplib::Client>("127.0.0.1", view_->dashboard().port());
  }
  void console(std::string_view text) {
    for (char c : text) board_.console().receive_char(static_cast<uint8_t>(c), 115200.0);
  }
  std::string get(const char* path) {
    auto res = client_->Get(path);
    return res ? res->body : "<no answer>";
  }

  Board board_;
  StillBackend backend_{board_};
  Options options_;
  const RunContext ctx_{options_, board_, backend_};
  std::unique_ptr<WebView> view_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(WebViewTest, HandsOverEachConsoleByteOnceWithLedAndTime) {
  console("AT\r\n");
  backend_.run_for(seconds(2));
  view_->stop();  // publishes whatever the wall clock says
  console("OK");
  board_.led().drive(true);
  view_->stop();
  std::string state = get("/state");
  EXPECT_EQ(member(state, "console_length"), "6");
  EXPECT_EQ(member(state, "led"), "true");
  char now[32];
  std::snprintf(now, sizeof now, "%.6f", to_seconds(board_.clock().now()));
  EXPECT_EQ(member(state, "virtual_time_s"), now);
  EXPECT_GE(board_.clock().now(), seconds(2));
  EXPECT_EQ(member(state, "frame"), "0");  // no panel attached
  EXPECT_EQ(member(get("/console?from=0"), "text"), R"("AT\r\nOK")");
}

// The board's console keeps a bounded tail; the dashboard's offsets still count every byte, and
// bytes that fell out before they were handed over leave a gap rather than a shifted copy.
TEST_F(WebViewTest, ConsoleOffsetsCountEveryByteAfterTheBoardsLogDroppedSome) {
  board_.console().set_keep(4);
  console("0123");
  view_->stop();
  console("456789abcdefghij");  // 16 more: the board's log now starts past the unsent "4567..."
  view_->stop();
  EXPECT_EQ(member(get("/state"), "console_length"), "20");
  const std::string slice = get("/console?from=0");
  const uint64_t start = board_.console().start();
  ASSERT_GT(start, 4u);
  EXPECT_EQ(member(slice, "start"), std::to_string(start));
  EXPECT_EQ(member(slice, "end"), "20");
  EXPECT_EQ(member(slice, "text"), "\"" + std::string("0123456789abcdefghij").substr(start) + "\"");
  console("kl");
  view_->stop();
  EXPECT_EQ(member(get("/console?from=19"), "text"), R"("jkl")");
}

TEST_F(WebViewTest, AHaltIsShownAtOnceWithItsPlace) {
  backend_.halt_ = Halt{Halt::Reason::kMaskedLoop, 0x08000123, "Error_Handler", ""};
  view_->tick(board_.clock().now());  // not held back by the publishing pace
  std::string state = get("/state");
  EXPECT_EQ(member(state, "halted"), "true");
  std::string halt = member(state, "halt");
  EXPECT_NE(halt.find("0x08000123"), std::string::npos) << halt;
  EXPECT_NE(halt.find("Error_Handler"), std::string::npos) << halt;
}

// While a debugger holds the core the page says so at once; the next slice clears it.
TEST_F(WebViewTest, ADebuggersHoldIsShownUntilTheCoreRunsAgain) {
  view_->tick(board_.clock().now());
  EXPECT_EQ(member(get("/state"), "debugger_hold"), "false");
  view_->held(board_.clock().now());
  EXPECT_EQ(member(get("/state"), "debugger_hold"), "true");
  EXPECT_EQ(member(get("/state"), "halted"), "false");
  view_->tick(board_.clock().now());
  view_->stop();
  EXPECT_EQ(member(get("/state"), "debugger_hold"), "false");
}

// A hold the page's own pause made is a pause, not a debugger's; the pin B1 drives shows as it is.
TEST_F(WebViewTest, APauseIsNoDebuggersHoldAndB1ShowsOnItsPin) {
  BoardControls& controls = *view_->controls();
  controls.pause();
  controls.set_b1(true);
  controls.take_turn(board_, backend_, std::chrono::milliseconds(0));
  view_->held(board_.clock().now());
  std::string state = get("/state");
  EXPECT_EQ(member(state, "paused"), "true");
  EXPECT_EQ(member(state, "debugger_hold"), "false");
  EXPECT_EQ(member(state, "b1_pin_low"), "true");
  EXPECT_EQ(member(state, "can_reset"), "false");  // this back end has no reset
  controls.resume();
  controls.set_b1(false);
  controls.take_turn(board_, backend_, std::chrono::milliseconds(0));
  view_->tick(board_.clock().now());
  view_->held(board_.clock().now());  // a debugger's, now
  state = get("/state");
  EXPECT_EQ(member(state, "debugger_hold"), "true");
  EXPECT_EQ(member(state, "b1_pin_low"), "false");
}

// The page lists each kind once with its count, from the board's own guest log.
TEST_F(WebViewTest, ListsTheGuestErrorsByKindWithTheirCounts) {
  EXPECT_EQ(get("/guest-errors"), R"({"total":0,"other_kinds":0,"kinds":[]})");
  board_.bus().read(0x4000441C, 4);  // USART2 ISR, its clock off
  backend_.run_for(milliseconds(5));
  board_.bus().read(0x4000441C, 4);
  board_.bus().write(0x50000014, 1, 4);  // GPIOA ODR, its clock off
  view_->stop();
  EXPECT_EQ(member(get("/state"), "guest_errors"), "3");
  const std::string list = get("/guest-errors");
  EXPECT_EQ(member(list, "total"), "3") << list;
  const std::string usart2 =
      R"({"text":"USART2: read of ISR while the peripheral's clock is off: ignored (reads 0); enable it in RCC first",)"
      R"("count":2,"first_s":0.000000,"last_s":0.005000})";
  const std::string gpioa =
      R"({"text":"GPIOA: write of ODR while the peripheral's clock is off: ignored (reads 0); enable it in RCC first",)"
      R"("count":1,"first_s":0.005000,"last_s":0.005000})";
  EXPECT_NE(list.find(R"("kinds":[)" + usart2 + "," + gpioa + "]"), std::string::npos) << list;
}

TEST(WebViewStart, APortInUseIsReported) {
  Board board;
  StillBackend backend(board);
  Options options;
  const RunContext ctx{options, board, backend};
  std::string error;
  WebView first(ctx, 0, 8091, error);
  ASSERT_EQ(error, "");
  WebView second(ctx, first.dashboard().port(), 8091, error);
  EXPECT_NE(error.find("--web-port"), std::string::npos) << error;
}

}  // namespace
}  // namespace sim::app

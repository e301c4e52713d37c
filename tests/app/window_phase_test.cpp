// A request started at any point of the control loop's 1 s window is answered: curl-sized and
// browser-sized requests at offsets every 50 ms from the window's opening, on both back ends,
// and curl-sized ones started every 1 ms over the window's last 30 ms, so that its end falls on
// each byte of the module's notices ("0,CONNECT", "+IPD,0,87:") and the request's first bytes.
// Before the module link was buffered and split requests completed, the rows whose request ran
// past the window's end were lost (most of the browser-sized ones).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "rig.h"

namespace app_test {
namespace {

enum class Size { kCurl, kBrowser };

// Offsets from the window's opening, in ms: each case takes kRowsPerCase of them, so that no case
// runs long (one bring-up each).
constexpr int kStepMs = 50;
constexpr int kRows = 20;  // 0 to 950 ms
constexpr int kRowsPerCase = 4;

// Splits of the window's end across the notices: offsets 970 to 999 ms, six a case.
constexpr int kSplitFromMs = 970;
constexpr int kSplitRows = 30;
constexpr int kSplitRowsPerCase = 6;

using Param = std::tuple<Kind, Size, int>;  // back end, request size, first row

class WindowPhase : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override { bring_up(rig); }

  // One row: a client connects and sends `offset` into a fresh window; it must get the exact
  // answer, with LD2 switched as asked.
  void request_at(int offset, Size size, bool on) {
    SCOPED_TRACE(testing::Message() << "request started " << offset << " ms into the window");
    const std::string path = on ? "/?effect=1" : "/?effect=2";
    const std::string request = size == Size::kCurl ? curl_get(path) : chromium_get(path);
    const std::string response = http_response(on ? "LED on Nucleo ON" : "LED on Nucleo OFF");
    const size_t mark = align_to_window(rig);
    const Duration opened = rig.console_time(mark);
    rig.run_until([&] { return rig.now() >= opened + milliseconds(offset); }, seconds(1));
    const int link = rig.module.connect();
    ASSERT_EQ(link, 0);
    rig.module.client_send(link, request);
    ASSERT_TRUE(rig.run_until([&] { return rig.module.client_received(link).size() >= response.size(); }, seconds(9)))
        << "no answer; console:\n"
        << rig.console().substr(mark);
    EXPECT_EQ(rig.module.client_received(link), response);
    EXPECT_EQ(rig.board.led().on(), on);
    rig.module.client_close(link);
    ASSERT_NE(rig.wait_console(kSumEnd, seconds(4), mark), std::string::npos) << rig.console().substr(mark);
  }

  void TearDown() override {
    EXPECT_EQ(rig.module_link_overflows(), 0u);
    EXPECT_TRUE(rig.board.guest_log().empty()) << rig.board.guest_log().text();
  }

  Rig rig{std::get<0>(GetParam())};
};

TEST_P(WindowPhase, AnsweredOnItsLinkWithTheLedSwitched) {
  const auto [kind, size, first] = GetParam();
  for (int row = first; row < first + kRowsPerCase && !HasFatalFailure(); ++row)
    request_at(row * kStepMs, size, row % 2 == 0);  // alternating, so every row switches LD2
}

using WindowEnd = WindowPhase;

TEST_P(WindowEnd, FallingInsideTheNoticesStillAnswers) {
  const auto [kind, size, first] = GetParam();
  for (int row = first; row < first + kSplitRowsPerCase && !HasFatalFailure(); ++row)
    request_at(kSplitFromMs + row, size, row % 2 == 0);
}

std::string name(const ::testing::TestParamInfo<Param>& info) {
  const auto [kind, size, first] = info.param;
  return std::string(size == Size::kCurl ? "Curl" : "Browser") + "From" + std::to_string(first * kStepMs) + "ms" +
         sim::test::name_of(kind);
}

std::string split_name(const ::testing::TestParamInfo<Param>& info) {
  const auto [kind, size, first] = info.param;
  return "CurlFrom" + std::to_string(kSplitFromMs + first) + "ms" + sim::test::name_of(kind);
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowPhase,
                         ::testing::Combine(::testing::Values(Kind::kHost, Kind::kArm),
                                            ::testing::Values(Size::kCurl, Size::kBrowser),
                                            ::testing::Range(0, kRows, kRowsPerCase)),
                         name);

INSTANTIATE_TEST_SUITE_P(Rows, WindowEnd,
                         ::testing::Combine(::testing::Values(Kind::kHost, Kind::kArm), ::testing::Values(Size::kCurl),
                                            ::testing::Range(0, kSplitRows, kSplitRowsPerCase)),
                         split_name);

}  // namespace
}  // namespace app_test

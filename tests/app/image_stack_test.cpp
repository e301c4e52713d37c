// The image's stack high-water mark on the ARM back end after the bring-up and ten requests, against its budget.
#include <gtest/gtest.h>

#include <string>

#include "rig.h"

namespace app_test {
namespace {

// Of the 1024-byte reserve, with the module link's receive interrupt on top of the deepest chain
// (a request's status line and response).
constexpr uint32_t kStackBudget = 420;

TEST(ImageStack, StaysWithinItsBudgetThroughTheBringUpAndTenRequests) {
  Rig rig(Kind::kArm);
  bring_up(rig);
  const char* const controls[] = {"1", "2", "x"};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(testing::Message() << "request " << i + 1);
    const size_t mark = align_to_window(rig);
    const int link = rig.module.connect();
    rig.module.client_send(link, std::string("GET /?effect=") + controls[i % 3] + " HTTP/1.1\r\n\r\n");
    // The client closes once it has the whole response, as curl does; the firmware's summary follows.
    ASSERT_TRUE(rig.run_until(
        [&] {
          return rig.module.client_received(link).find("Nucleo") != std::string::npos ||
                 rig.module.client_received(link).find("invalid") != std::string::npos;
        },
        seconds(8)))
        << "not answered";
    rig.module.client_close(link);
    ASSERT_NE(rig.wait_console(kSumEnd, seconds(4), mark), std::string::npos);
  }
  const auto& cpu = static_cast<const sim::ArmBackend&>(rig.cpu());
  EXPECT_LE(cpu.stack_high_water(), kStackBudget);
  EXPECT_TRUE(rig.board.guest_log().empty()) << rig.board.guest_log().text();
}

}  // namespace
}  // namespace app_test

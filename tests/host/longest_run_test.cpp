// netlamp-sim's run loop near the end of what its clock counts: an unbounded run stops at
// kLongestRun with a message and exit 0, before the 64-bit picoseconds of virtual time wrap.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/app/runner.h"

namespace sim::app {
namespace {

// Lets virtual time pass and nothing else: the loop's own arithmetic is what is tested.
class IdleBackend : public Backend {
 public:
  explicit IdleBackend(Board& board) : board_(board) {}
  void run_for(Duration d) override {
    longest_slice = std::max(longest_slice, d);
    board_.clock().advance_to(board_.clock().now() + d);
  }
  bool run_until(const std::function<bool()>& cond, Duration) override { return cond(); }
  const Halt& halt() const override { return halt_; }
  const char* name() const override { return "idle"; }
  Duration longest_slice{0};

 private:
  Board& board_;
  Halt halt_;
};

struct Start {
  const char* name;
  Duration before_limit;  // the clock starts this long before kLongestRun
};

class LongestRun : public ::testing::TestWithParam<Start> {};

TEST_P(LongestRun, AnUnboundedRunStopsThereWithExit0AndSaysWhy) {
  Board board;
  board.clock().advance_to(kLongestRun - GetParam().before_limit);
  IdleBackend backend(board);
  Options options;
  options.speed = 0;  // --speed max, no --duration
  const RunContext ctx{options, board, backend};
  std::vector<std::unique_ptr<Attachment>> none;
  ::testing::internal::CaptureStderr();
  const int status = run(ctx, none);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitOk) << err;
  // Exactly at the limit: the last slice is cut to it, so no step goes past, let alone wraps.
  EXPECT_EQ(board.clock().now(), kLongestRun);
  EXPECT_LE(backend.longest_slice, kIdleSliceMax);  // unpaced and idle, slices grow up to this
  EXPECT_NE(err.find("netlamp-sim: stopped at 200 days of virtual time, the most one run counts"), std::string::npos)
      << err;
  EXPECT_NE(err.find("start another run to go on"), std::string::npos) << err;
  // 200 days lie far enough below the wrap (2^64 ps, about 213.5 days) for any model's events.
  EXPECT_LT(kLongestRun.count(), Duration::max().count() - 13 * 86400 * 1'000'000'000'000ull);
}

const Start kStarts[] = {
    {"ASecondBefore", seconds(1)},
    {"BetweenSlices", Duration(kSlice.count() * 3 / 2)},  // the last slice is shorter than the others
    {"AtTheLimit", Duration(0)},                          // the run ends before its first slice
};

INSTANTIATE_TEST_SUITE_P(Starts, LongestRun, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::app

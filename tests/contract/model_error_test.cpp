// One contract for a model that throws, on both back ends: the run ends there, the caller gets
// the exception, and the firmware goes on with the next run, unhalted.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "common/backends.h"
#include "sim/board/board.h"

namespace sim {
namespace {

using test::Kind;

class ModelError : public ::testing::TestWithParam<Kind> {};

TEST_P(ModelError, EndsTheRunReachesTheCallerAndTheFirmwareGoesOn) {
  struct Case {
    const char* name;
    // Makes something throw 1 ms from now; returns the run that meets it.
    std::function<void(Board&, Backend&)> run;
  };
  const Case cases[] = {
      {"a clock event of a model",
       [](Board& board, Backend& cpu) {
         board.clock().schedule_in(milliseconds(1), [] { throw std::runtime_error("model failed"); });
         cpu.run_for(milliseconds(10));
       }},
      {"a run_until condition",
       [](Board& board, Backend& cpu) {
         const Duration at = board.clock().now() + milliseconds(1);
         cpu.run_until(
             [&]() -> bool {
               if (board.clock().now() >= at) throw std::runtime_error("model failed");
               return false;
             },
             milliseconds(10));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    auto cpu = test::make_backend(GetParam(), board);
    cpu->run_for(milliseconds(300));  // into the display's start-up: SysTick, SPI, delays
    const Duration from = board.clock().now();
    try {
      c.run(board, *cpu);
      ADD_FAILURE() << "no exception reached the caller";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "model failed");
    }
    EXPECT_GE(board.clock().now(), from + milliseconds(1));
    EXPECT_LT(board.clock().now(), from + milliseconds(2)) << "the run went on past the throw";
    EXPECT_FALSE(cpu->halted()) << cpu->halt().text;
    const size_t console = board.console().text().size();
    cpu->run_for(seconds(3));  // the first module command's window ends and is echoed
    EXPECT_FALSE(cpu->halted()) << cpu->halt().text;
    EXPECT_GT(board.console().text().size(), console) << "the firmware did not go on";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ModelError, test::kBothBackends, test::BackendName());

}  // namespace
}  // namespace sim

// Models' events on the clock: one at a time or many, and none left behind by a model that goes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/serial.h"
#include "sim/core/timer.h"
#include "sim/devices/esp8266.h"

namespace {

using sim::Clock;
using sim::Duration;
using sim::microseconds;
using sim::milliseconds;

TEST(Timer, ArmingAgainReplacesThePendingEventAndTheCallbackMayArmItAgain) {
  Clock clock;
  sim::Timer timer(clock);
  std::vector<std::string> fired;
  timer.arm_in(microseconds(10), [&] { fired.push_back("first"); });
  timer.arm_in(microseconds(20), [&] {
    fired.push_back("second");
    EXPECT_FALSE(timer.armed());
    timer.arm_in(microseconds(5), [&] { fired.push_back("again"); });
  });
  EXPECT_TRUE(timer.armed());
  clock.advance_to(microseconds(100));
  EXPECT_EQ(fired, (std::vector<std::string>{"second", "again"}));
  EXPECT_FALSE(timer.armed());
}

TEST(Timers, EachFiresOnceInTimeOrderAndCancelAllDropsTheRest) {
  Clock clock;
  sim::Timers timers(clock);
  std::string order;
  timers.in(microseconds(30), [&] { order += 'c'; });
  timers.in(microseconds(10), [&] { order += 'a'; });
  timers.in(microseconds(20), [&] { order += 'b'; });
  timers.in(microseconds(50), [&] { order += 'x'; });
  clock.advance_to(microseconds(40));
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(timers.pending(), 1u);
  timers.cancel_all();
  clock.advance_to(microseconds(100));
  EXPECT_EQ(order, "abc");
}

// Whatever owns events takes them along when it goes: the clock runs on without calling into
// it (under the sanitizers a call would be a use after free).
struct Owner {
  const char* name;
  std::function<std::shared_ptr<void>(Clock&)> make_busy;  // the owner, with events pending
};

void PrintTo(const Owner& o, std::ostream* os) { *os << o.name; }

class OwnerGoes : public ::testing::TestWithParam<Owner> {};

TEST_P(OwnerGoes, LeavingNoEventBehind) {
  Clock clock;
  {
    const std::shared_ptr<void> owner = GetParam().make_busy(clock);
    ASSERT_NE(clock.next_event(), Duration::max()) << "the owner has nothing pending: the case shows nothing";
  }
  EXPECT_EQ(clock.next_event(), Duration::max());
  clock.advance_to(clock.now() + milliseconds(5000));
}

INSTANTIATE_TEST_SUITE_P(Owners, OwnerGoes,
                         ::testing::Values(Owner{"TimerArmed",
                                                 [](Clock& c) {
                                                   auto t = std::make_shared<sim::Timer>(c);
                                                   t->arm_in(milliseconds(1), [] {});
                                                   return std::static_pointer_cast<void>(t);
                                                 }},
                                           Owner{"SerialTransmitterMidCharacter",
                                                 [](Clock& c) {
                                                   auto tx = std::make_shared<sim::SerialTransmitter>(c, 9600.0);
                                                   tx->send("abc", 3);
                                                   return std::static_pointer_cast<void>(tx);
                                                 }},
                                           Owner{"ModuleWithAnAnswerInFlight",
                                                 [](Clock& c) {
                                                   auto module = std::make_shared<sim::Esp8266>(c);
                                                   for (char ch : std::string("AT\r\n"))
                                                     module->receive_char(static_cast<uint8_t>(ch), 9600.0);
                                                   return std::static_pointer_cast<void>(module);
                                                 }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

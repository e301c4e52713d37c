// netlamp-sim on an image that touches unclocked peripherals (tests/arm/fixtures/unclocked.c):
// the guest errors on standard error without flooding it, on the dashboard, and as a halt.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "arm/fixture_images.h"
#include "e2e/sim_process.h"
#include "sim/backend/arm/elf_image.h"

namespace sim::e2e {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitHalt = 3;

const std::string kGpioaEntry =
    "GPIOA: write of ODR while the peripheral's clock is off: ignored (reads 0); enable it in RCC first";
const std::string kUsart2Entry =
    "USART2: read of ISR while the peripheral's clock is off: ignored (reads 0); enable it in RCC first";

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A loopback port that was free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// What curl, a client nobody here wrote, gets from `url`.
std::string curl(const std::string& url) { return run_program({"curl", "-s", "--max-time", "10", url}).out; }

// The "count" of the dashboard's kind whose text is `entry`, or -1 when it is not listed.
long listed_count(const std::string& json, const std::string& entry) {
  const std::string head = "{\"text\":\"" + entry + "\",\"count\":";
  const size_t at = json.find(head);
  return at == std::string::npos ? -1 : std::stol(json.substr(at + head.size()));
}

class GuestErrors : public ::testing::Test {
 protected:
  void SetUp() override { elf_ = test::fixture_elf("unclocked.c"); }
  std::string elf_;
};

TEST_F(GuestErrors, AreShownOnStandardErrorAndOnTheDashboardWithTheirRepeatsCounted) {
  const int web_port = free_port();
  ASSERT_NE(web_port, 0);
  SimProcess sim({"--image", elf_, "--speed", "max", "--http-port", "0", "--web-port", std::to_string(web_port)});
  ASSERT_TRUE(sim.started()) << sim.error();
  ASSERT_TRUE(sim.wait_for_text(sim.dir() / "stderr", "(shown 3 times; further ones of this kind are counted)"))
      << sim.err();

  const std::string url = "http://127.0.0.1:" + std::to_string(web_port) + "/guest-errors";
  std::string list;
  for (auto end = WallClock::now() + kLimit; WallClock::now() < end && listed_count(list, kUsart2Entry) < 3;)
    list = curl(url);
  EXPECT_EQ(listed_count(list, kGpioaEntry), 1) << list;
  EXPECT_GE(listed_count(list, kUsart2Entry), 3) << list;

  sim.signal(SIGTERM);
  ASSERT_EQ(sim.wait_exit(), kExitOk) << sim.err();
  const std::string err = sim.err();
  // In full: the GPIOA entry once, the USART2 one three times; the rest counted, not printed.
  EXPECT_EQ(count_of(err, "netlamp-sim: guest error at "), 4u) << err;
  EXPECT_EQ(count_of(err, "s: " + kGpioaEntry + "\n"), 1u) << err;
  EXPECT_EQ(count_of(err, "s: " + kUsart2Entry), 3u) << err;
  // The repeats summed up when the run ends, for the kind that repeated only.
  const size_t summary = err.rfind("netlamp-sim: guest error repeated ");
  ASSERT_NE(summary, std::string::npos) << "no summary of the repeats at the end:\n" << err;
  EXPECT_NE(err.find(" s): " + kUsart2Entry + "\n", summary), std::string::npos) << err;
  EXPECT_EQ(err.find(" s): " + kGpioaEntry), std::string::npos) << err;
  EXPECT_LT(err.size(), 4096u) << "a looping firmware floods standard error";
}

TEST_F(GuestErrors, FatalHaltsAtTheFirstWithTheEntryAndThePc) {
  const std::optional<uint32_t> here = ElfImage(elf_).symbol("guest_error_here");
  ASSERT_TRUE(here.has_value()) << elf_ << " has no symbol guest_error_here";
  SimProcess sim({"--image", elf_, "--speed", "max", "--http-port", "0", "--guest-errors=fatal"});
  ASSERT_TRUE(sim.started()) << sim.error();
  ASSERT_EQ(sim.wait_exit(), kExitHalt) << sim.err();
  const std::string err = sim.err();
  char pc[64];
  std::snprintf(pc, sizeof pc, "netlamp-sim:   pc 0x%08X in main\n", *here);
  EXPECT_NE(err.find(" s of virtual time: guest error\n"), std::string::npos) << err;
  EXPECT_NE(err.find(pc), std::string::npos) << err;
  EXPECT_NE(err.find("netlamp-sim:   guest error: " + kGpioaEntry), std::string::npos) << err;
  EXPECT_EQ(count_of(err, "netlamp-sim: guest error at "), 1u) << "the firmware ran on after the first:\n" << err;
  EXPECT_EQ(err.find(kUsart2Entry), std::string::npos) << err;
}

}  // namespace
}  // namespace sim::e2e

// Clients that a tester or an attacker would try, against netlamp-sim on both back ends: each
// gets the outcome the firmware defines, netlamp-sim's memory stays bounded, and afterwards the
// next ordinary request (curl, once the firmware is idle) is answered.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "common/http_clients.h"
#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

using test::curl_get;
using test::http_response;

// Bytes of every value, from a fixed seed, with no "effect=" among them.
std::string junk(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  return s;
}

// A request of `n` bytes whose first line switches LD2 on.
std::string big_request(size_t n) {
  const std::string head = "GET /?effect=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
  return head + std::string(n - head.size() - 4, 'p') + "\r\n\r\n";
}

enum class Client {
  kReadsAnswer,       // sends, reads the answer, closes
  kHalfCloses,        // sends, shuts down its sending side, reads until the end
  kClosesAtOnce,      // sends and closes before any answer
  kPushesNeverReads,  // pushes as much as it can, never reads, then resets the connection
};

struct Probe {
  const char* name;
  std::string request;
  Client client;
  const char* answer;  // the content of the answer the client reads; nullptr: it reads none
  // LD2 afterwards; nullopt where a real client's timing decides: a request whose client ends
  // the connection right behind it is served when it reaches the firmware before its CLOSED.
  std::optional<bool> led;
};

const Probe kProbes[] = {
    {"Garbage", junk(300), Client::kReadsAnswer, "Received invalid ctrl", false},
    {"NoLineEnds", "GET /?effect=1", Client::kReadsAnswer, "LED on Nucleo ON", true},
    {"PercentLaden", "GET /?effect=1%n%s%d%%%x%999999d HTTP/1.1\r\n\r\n", Client::kReadsAnswer, "LED on Nucleo ON",
     true},
    // The module closes the link at the client's FIN: no answer, and the end comes at once.
    {"HalfClose", curl_get("/?effect=1"), Client::kHalfCloses, nullptr, std::nullopt},
    {"ClientClosesFirst", curl_get("/?effect=1"), Client::kClosesAtOnce, nullptr, std::nullopt},
    {"BigRequestThenClose", big_request(300'000), Client::kClosesAtOnce, nullptr, true},
    {"PushesAndNeverReads", "", Client::kPushesNeverReads, nullptr, false},
};

void PrintTo(const Probe& p, std::ostream* os) { *os << p.name; }

constexpr double kAnswerWithin = 10.0;  // virtual seconds; the firmware answers in about 3
constexpr size_t kPushAtMost = 64u << 20;
constexpr auto kPushFor = std::chrono::milliseconds(500);
constexpr long kMemoryGrowthKib = 16 << 10;

// Sends all of `bytes`, waiting while the socket is full (at most kLimit); false if it broke.
bool send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  const auto end = WallClock::now() + kLimit;
  while (sent < bytes.size() && WallClock::now() < end) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  return sent == bytes.size();
}

// Pushes for kPushFor of wall time (up to kPushAtMost): what the kernel took.
size_t push(int fd) {
  const std::string chunk(64 << 10, 'x');
  size_t pushed = 0;
  const auto end = WallClock::now() + kPushFor;
  while (pushed < kPushAtMost && WallClock::now() < end) {
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) pushed += static_cast<size_t>(n);
    if (n < 0 && errno != EAGAIN) break;
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pushed;
}

// curl, as a user runs it; its output, or what went wrong.
std::string curl(const std::string& url) {
  const ProgramRun r = run_program({"curl", "-sS", "--max-time", "30", url});
  if (r.ok()) return r.out;
  return "curl failed (" + (r.status ? std::to_string(*r.status) : r.error) + "): " + r.out + r.err;
}

// Under AddressSanitizer freed memory is held back (its quarantine, up to 256 MB) and would count
// as growth: netlamp-sim is told to keep only a little. Other builds ignore the setting.
void keep_little_freed_memory() {
  const char* set = std::getenv("ASAN_OPTIONS");
  const std::string options = set != nullptr && *set != '\0' ? std::string(set) + ":" : "";
  ::setenv("ASAN_OPTIONS", (options + "quarantine_size_mb=1").c_str(), 1);
}

class Probes : public ::testing::TestWithParam<std::tuple<BackEnd, Probe>> {
 protected:
  void SetUp() override {
    if (std::get<1>(GetParam()).client == Client::kPushesNeverReads) keep_little_freed_memory();
    run = std::make_unique<BoardRun>(std::get<0>(GetParam()));
    ASSERT_EQ(run->error(), "");
    ASSERT_TRUE(run->wait_until_idle()) << "the firmware did not become idle:\n" << run->sim->out();
  }
  std::unique_ptr<BoardRun> run;
};

TEST_P(Probes, OutcomeThenTheNextRequestIsAnswered) {
  const Probe& probe = std::get<1>(GetParam());
  const long memory_before = resident_kib(run->sim->pid());
  const int fd = connect_loopback(run->port);
  ASSERT_GE(fd, 0) << "cannot connect to 127.0.0.1:" << run->port;
  ASSERT_TRUE(send_all(fd, probe.request));
  if (probe.client == Client::kHalfCloses) ::shutdown(fd, SHUT_WR);
  if (probe.client == Client::kPushesNeverReads) {
    const size_t pushed = push(fd);
    EXPECT_LT(pushed, kPushAtMost / 2) << "nothing held the client back";
    ASSERT_TRUE(pass_virtual_time(run->web_port, 10.0));
    const long growth = resident_kib(run->sim->pid()) - memory_before;
    EXPECT_LT(growth, kMemoryGrowthKib) << "netlamp-sim grew by " << growth << " KiB while a client pushed "
                                        << (pushed >> 10) << " KiB";
  }
  if (probe.answer != nullptr) {
    const std::string expected = http_response(probe.answer);
    bool closed = false;
    const std::string got = receive_within(fd, expected.size(), closed, run->web_port, kAnswerWithin);
    EXPECT_EQ(got, expected) << "console:\n" << run->sim->out();
  }
  if (probe.client == Client::kHalfCloses) {
    bool closed = false;
    EXPECT_EQ(receive_within(fd, 1, closed, run->web_port, kAnswerWithin), "");
    EXPECT_TRUE(closed) << "the link did not end at the client's half-close";
  }
  if (probe.client == Client::kPushesNeverReads) {
    const linger reset{1, 0};  // it goes with its data still queued: a reset, not an orderly close
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ::close(fd);

  ASSERT_TRUE(run->wait_until_idle()) << "the firmware did not become idle after the probe:\n" << run->sim->out();
  const bool led = read_fresh_board_state(run->web_port).led;
  if (probe.led) {
    EXPECT_EQ(led, *probe.led);
  }
  const int effect = led ? 2 : 1;
  EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(run->port) + "/?effect=" + std::to_string(effect)),
            effect == 1 ? "LED on Nucleo ON" : "LED on Nucleo OFF")
      << "the next request was not answered; console:\n"
      << run->sim->out();
  EXPECT_EQ(read_fresh_board_state(run->web_port).led, effect == 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Probes,
                         ::testing::Combine(::testing::Values(kArmImage, kNative), ::testing::ValuesIn(kProbes)),
                         [](const ::testing::TestParamInfo<std::tuple<BackEnd, Probe>>& info) {
                           return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
                         });

}  // namespace
}  // namespace sim::e2e

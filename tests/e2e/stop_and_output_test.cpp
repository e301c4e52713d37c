// netlamp-sim as a user runs it: a stop signal ends even the slowest paced run at once (on both
// back ends), and an output that cannot be written ends the run with exit 4 and a message naming it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitOutput = 4;

// The run acts on a stop signal within milliseconds; this only keeps a broken one from hanging
// the test (a pacing sleep that ignores the signal at --speed 0.001 takes 10 s or more).
constexpr std::chrono::seconds kStopLimit{3};

class Stop : public ::testing::TestWithParam<BackEnd> {
 protected:
  void SetUp() override {
    if (const std::string missing = missing_image(GetParam()); !missing.empty()) FAIL() << missing;
  }
};

// The virtual time in "stopped after X s of virtual time".
double stopped_after(const std::string& err) {
  const std::string marker = "stopped after ";
  const size_t at = err.find(marker);
  return at == std::string::npos ? -1 : std::strtod(err.c_str() + at + marker.size(), nullptr);
}

TEST_P(Stop, SigtermEndsARunPacedAtAThousandthOfRealTime) {
  for (const int sig : {SIGTERM, SIGINT}) {
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--speed", "0.001", "--http-port", "0"});
    SimProcess sim(args);
    ASSERT_TRUE(sim.started()) << sim.error();
    ASSERT_NE(sim.wait_for_http_port(), 0) << sim.err();  // the board is built, the run under way
    sim.signal(sig);
    const std::optional<int> status = sim.wait_exit(kStopLimit);
    ASSERT_TRUE(status.has_value()) << "signal " << sig << " not acted on within " << kStopLimit.count() << " s:\n"
                                    << sim.err();
    EXPECT_EQ(*status, kExitOk) << sim.err();
    // Paced, not racing: a second of virtual time would take 1000 s of wall time.
    const double virtual_s = stopped_after(sim.err());
    EXPECT_GE(virtual_s, 0) << sim.err();
    EXPECT_LT(virtual_s, 1.0) << sim.err();
  }
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // sends one output to /dev/full
  const char* duration;           // long enough for the output to be written
  bool stdout_to_full;
  const char* message;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// The outputs are written by netlamp-sim itself, whichever back end runs the firmware, so the
// faster host build serves: the firmware's first console bytes come about 2.9 s of virtual time
// after reset, and the run stops at the first write that fails.
class FullDisk : public ::testing::TestWithParam<OutputCase> {};

TEST_P(FullDisk, EndsTheRunWithExit4AndSaysWhatFailed) {
  const OutputCase& c = GetParam();
  std::vector<std::string> args = {"--native", "--speed", "max", "--duration", c.duration, "--http-port", "0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  SimProcess sim(args, c.stdout_to_full ? fs::path("/dev/full") : fs::path());
  ASSERT_TRUE(sim.started()) << sim.error();
  const std::optional<int> status = sim.wait_exit();
  ASSERT_TRUE(status.has_value()) << sim.err();
  EXPECT_EQ(*status, kExitOutput) << sim.err();
  EXPECT_NE(sim.err().find(std::string("netlamp-sim: ") + c.message + ": No space left on device; "), std::string::npos)
      << sim.err();
  EXPECT_EQ(sim.err().find("stopped after"), std::string::npos) << "a failed run has no summary:\n" << sim.err();
  // A failed write never removes the path it could not write (as root, that would be the device).
  struct stat st {};
  EXPECT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

const OutputCase kOutputCases[] = {
    {"Console", {"--console", "/dev/full"}, "10", false, "cannot write the console file '/dev/full' (--console)"},
    {"Screenshot", {"--screenshot", "/dev/full"}, "0", false, "cannot write the screenshot '/dev/full' (--screenshot)"},
    {"StandardOutput", {}, "10", true, "cannot write the console on standard output"},
    {"Trace", {"--trace", "/dev/full"}, "1", false, "cannot write the trace file '/dev/full' (--trace)"},
};

INSTANTIATE_TEST_SUITE_P(BackEnds, Stop, ::testing::Values(kArmImage, kNative), BackEndName());

INSTANTIATE_TEST_SUITE_P(Outputs, FullDisk, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::e2e

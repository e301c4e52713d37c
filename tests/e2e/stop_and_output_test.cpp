// netlamp-sim as a user runs it: a stop signal ends even the slowest paced run at once (on both
// back ends), a second one soon after does not cut the outputs, and an output that cannot be
// written (a full disk, a reader of standard output that went away) ends the run with exit 4
// and a message naming it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/http_clients.h"
#include "e2e/sim_process.h"
#include "sim/devices/png.h"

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

// A folder of the test's own for the outputs it names, removed when it ends.
class OwnDir {
 public:
  OwnDir() {
    std::string pattern = (fs::temp_directory_path() / "netlamp-e2e-out-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OwnDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The panel as a PNG that libpng reads whole, or what is wrong with it.
std::string png_problem(const fs::path& png) {
  try {
    const Rgb565Image image = read_png(png.string());
    return image.width == 240 && image.height == 320 ? "" : "not the panel's 240x320";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// `head -c 100` on standard output: the reader takes the first bytes and goes. The next console
// byte meets a closed pipe, and the run ends as on any failed write, the screenshot written.
TEST(ClosedStandardOutput, EndsTheRunWithExit4TheOtherOutputsFinished) {
  const OwnDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path fifo = dir.path() / "stdout", png = dir.path() / "shot.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened first and without waiting, so netlamp-sim's open of the FIFO for writing does not wait.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // netlamp-sim must hold no reader
  ASSERT_GE(reader, 0);
  SimProcess sim({"--native", "--speed", "max", "--http-port", "0", "--screenshot", png.string()}, fifo);
  ASSERT_TRUE(sim.started()) << sim.error();
  std::string head;
  const auto end = WallClock::now() + kLimit;
  while (head.size() < 100 && WallClock::now() < end) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[100];
    const ssize_t n = ::read(reader, buf, 100 - head.size());
    if (n > 0) head.append(buf, static_cast<size_t>(n));
  }
  ::close(reader);
  ASSERT_EQ(head.size(), 100u) << sim.err();
  // A request makes the firmware write to its console again, whatever it had written so far.
  const int port = sim.wait_for_http_port();
  ASSERT_NE(port, 0) << sim.err();
  const int client = connect_loopback(port);
  ASSERT_GE(client, 0);
  const std::string request = test::curl_get("/?effect=1");
  ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
  const std::optional<int> status = sim.wait_exit();
  ::close(client);
  ASSERT_TRUE(status.has_value()) << "the run went on with its standard output closed:\n" << sim.err();
  EXPECT_EQ(*status, kExitOutput) << sim.err();
  EXPECT_NE(sim.err().find("netlamp-sim: cannot write the console on standard output: Broken pipe; the program "
                           "reading netlamp-sim's output has stopped"),
            std::string::npos)
      << sim.err();
  EXPECT_EQ(png_problem(png), "") << sim.err();
}

// The last timestamp of a VCD file in its time unit, when the file ends with a whole line that
// holds one; -1 otherwise (a file cut mid-line, or mid-dump).
double last_timestamp(const std::string& vcd) {
  if (vcd.empty() || vcd.back() != '\n') return -1;
  const size_t start = vcd.rfind('\n', vcd.size() - 2);
  const std::string line = vcd.substr(start == std::string::npos ? 0 : start + 1);
  return line.starts_with("#") ? std::strtod(line.c_str() + 1, nullptr) : -1;
}

// The second of two stop signals some milliseconds apart, as from a user who presses Ctrl-C
// twice: said, and the outputs are finished all the same.
class TwoStopSignals : public ::testing::TestWithParam<int> {};

TEST_P(TwoStopSignals, LeaveEveryOutputComplete) {
  const OwnDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path png = dir.path() / "shot.png", vcd = dir.path() / "pins.vcd", console = dir.path() / "console.txt";
  SimProcess sim({"--native", "--speed", "max", "--http-port", "0", "--screenshot", png.string(), "--trace",
                  vcd.string(), "--console", console.string()});
  ASSERT_TRUE(sim.started()) << sim.error();
  // Under way, the module brought up and the trace some megabytes long, so finishing takes a while.
  ASSERT_TRUE(sim.wait_for_text(sim.dir() / "stdout", "AT+CIPSERVER=1,80")) << sim.err();
  sim.signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  sim.signal(SIGINT);
  const std::optional<int> status = sim.wait_exit();
  ASSERT_TRUE(status.has_value()) << sim.err();
  EXPECT_EQ(*status, kExitOk) << sim.err();
  EXPECT_EQ(png_problem(png), "") << sim.err();
  EXPECT_EQ(read_text(console), sim.out()) << "the console file is not what standard output got";
  // The trace ends with the time the run stopped at (its unit is the nanosecond).
  const double stopped_ns = stopped_after(sim.err()) * 1e9;
  EXPECT_NEAR(last_timestamp(read_text(vcd)), stopped_ns, 1e6) << sim.err();
}

INSTANTIATE_TEST_SUITE_P(MillisecondsApart, TwoStopSignals, ::testing::Values(2, 5, 10),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

INSTANTIATE_TEST_SUITE_P(BackEnds, Stop, ::testing::Values(kArmImage, kNative), BackEndName());

INSTANTIATE_TEST_SUITE_P(Outputs, FullDisk, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::e2e

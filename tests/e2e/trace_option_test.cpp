// netlamp-sim --trace and --trace-pins as a user runs them: a console trace that sigrok-cli reads
// as the console printed it, pin lists and files that are refused, a write that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/sigrok.h"
#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

// The host build, unpaced, until it ends by itself.
Ran run_native(std::vector<std::string> args) {
  args.insert(args.begin(), {"--native", "--speed", "max", "--http-port", "0"});
  SimProcess sim(args);
  if (!sim.started()) return {-1, "", sim.error()};
  const std::optional<int> status = sim.wait_exit();
  return {status.value_or(-1), sim.out(), sim.err()};
}

class TraceOption : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "netlamp-trace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// The first console block ends after about 3 s; at 4 s it is on PA2 and on standard output.
TEST_F(TraceOption, TheConsoleOnPA2IsWhatTheConsolePrinted) {
  const std::string vcd = (dir_ / "console.vcd").string();
  const Ran r = run_native({"--duration", "4", "--trace", vcd, "--trace-pins", "PA2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pin trace written to " + vcd), std::string::npos) << r.err;
  ASSERT_NE(r.out.find(">-------- END response to sendCommandToWiFi() --------<"), std::string::npos) << r.out;
  const test::SigrokResult d =
      test::sigrok_decode(vcd, ":downsample=100:compress=200000", "uart:rx=PA2:baudrate=115200", "uart=rx-data");
  ASSERT_TRUE(d.ok) << d.text;
  EXPECT_EQ(d.bytes, r.out);
}

TEST_F(TraceOption, BadCommandLinesAreRefusedWithExit2) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of standard error
  };
  const std::string ok = (dir_ / "t.vcd").string();
  const Case cases[] = {
      {{"--trace", ok, "--trace-pins", "PA9,PB4"},
       "no pin 'PB4' in the list 'PA9,PB4'; the pins that can be traced are PA9,PA10,PA2,PA3,PB3,PA7,PB6,PA8,PC7,PA5,PC13"},
      {{"--trace", ok, "--trace-pins", ""}, "an empty pin name"},
      {{"--trace-pins", "PA9"}, "give --trace FILE too"},
      {{"--trace", (dir_ / "no" / "such" / "folder.vcd").string()}, "cannot write the trace file"},
      {{"--trace", ""}, "--trace wants a file name"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--duration", "0.01"});
    const Ran r = run_native(args);
    EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// /dev/full opens and fails every write, as a full disk does.
TEST_F(TraceOption, AFailedWriteIsReportedWithExit4) {
  const Ran r = run_native({"--duration", "0.3", "--trace", "/dev/full"});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("cannot write the trace file '/dev/full' (--trace)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pin trace written"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sim::e2e

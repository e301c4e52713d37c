// netlamp-sim --trace and --trace-pins as a user runs them: a trace of the console that sigrok-cli
// reads as netlamp-sim printed it. (Refused command lines: tests/host/sim_cli_test.cpp; a trace
// file on a full disk: tests/e2e/stop_and_output_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/sigrok.h"
#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

// The first console block ends just before 3 s of virtual time: by 3.1 s it is on PA2 and on
// standard output.
TEST(TraceOption, TheConsoleOnPA2IsWhatNetlampSimPrinted) {
  const std::string vcd = ::testing::TempDir() + "netlamp_trace_console_" + std::to_string(::getpid()) + ".vcd";
  SimProcess sim(
      {"--native", "--speed", "max", "--http-port", "0", "--duration", "3.1", "--trace", vcd, "--trace-pins", "PA2"});
  ASSERT_TRUE(sim.started()) << sim.error();
  ASSERT_EQ(sim.wait_exit(), 0) << sim.err();
  EXPECT_NE(sim.err().find("pin trace written to " + vcd), std::string::npos) << sim.err();
  const std::string console = sim.out();
  ASSERT_NE(console.find(">-------- END response to sendCommandToWiFi() --------<"), std::string::npos) << console;
  const test::SigrokResult d =
      test::sigrok_decode(vcd, ":downsample=100:compress=200000", "uart:rx=PA2:baudrate=115200", "uart=rx-data");
  std::filesystem::remove(vcd);
  ASSERT_TRUE(d.ok) << d.text;
  EXPECT_EQ(d.bytes, console);
}

}  // namespace
}  // namespace sim::e2e

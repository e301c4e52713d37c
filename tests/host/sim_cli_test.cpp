// netlamp-sim as a user runs it: options, exit statuses, console output, halt report, SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sim_process.h"

namespace {

const std::string kSim = NETLAMP_BINARY_DIR "/netlamp-sim";

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string temp_path(const char* tag) {
  return testing::TempDir() + "netlamp_sim_cli_" + tag + "_" + std::to_string(getpid());
}

// Runs netlamp-sim with `args` to its end (killed after the test limit); `while_running` gets
// the process as it runs.
Outcome run_sim(const std::vector<std::string>& args,
                const std::function<void(sim::e2e::SimProcess&)>& while_running = {}) {
  sim::e2e::SimProcess sim(args);
  Outcome o;
  if (!sim.started()) {
    o.err = sim.error();
    return o;
  }
  if (while_running) while_running(sim);
  o.status = sim.wait_exit().value_or(-1);
  o.out = sim.out();
  o.err = sim.err();
  return o;
}

class SimCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSim.c_str(), X_OK) != 0) FAIL() << kSim << " is missing: build the netlamp-sim target first";
  }
};

}  // namespace

TEST_F(SimCli, HelpNamesEveryOptionAndExitStatus) {
  for (const char* help : {"--help", "-h"}) {
    const Outcome o = run_sim({help});
    EXPECT_EQ(o.status, 0) << help;
    for (const char* text :
         {"--native", "--image", "--speed", "--duration", "--console", "--http-port", "--screenshot", "--guest-errors",
          "--fault", "--web-port", "--version", "-h, --help", "Exit status", "  0  ", "  2  ", "  3  ", "  4  "})
      EXPECT_NE(o.out.find(text), std::string::npos) << help << " lacks " << text;
    for (size_t at = 0, nl; (nl = o.out.find('\n', at)) != std::string::npos; at = nl + 1)
      EXPECT_LE(nl - at, 79u) << "a --help line wider than 80 columns: " << o.out.substr(at, nl - at);
  }
}

TEST_F(SimCli, VersionNamesTheProgramAndExits) {
  const Outcome o = run_sim({"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.starts_with("netlamp-sim (netlamp) ")) << o.out;
  EXPECT_GT(o.out.size(), std::string("netlamp-sim (netlamp) \n").size()) << o.out;
  EXPECT_TRUE(o.err.empty()) << o.err;
}

// A line the parser takes (options_test has them all) starts the program: --version after it
// shows that parsing got through.
TEST_F(SimCli, AGoodCommandLineIsAccepted) {
  const Outcome o = run_sim({"--speed=max", "--guest-errors", "fatal", "--fault", "hsi", "--version"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("netlamp-sim (netlamp) ")) << o.out;
}

struct BadLine {
  std::vector<std::string> args;
  const char* message;  // part of what stderr must say
};

void PrintTo(const BadLine& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << "'" << a << "' ";
}

// "--speed", "0x10" -> Speed0x10; a character that is no letter or digit starts a new word.
std::string bad_line_name(const testing::TestParamInfo<BadLine>& info) {
  std::string name;
  bool upper = true;
  for (const std::string& a : info.param.args) {
    for (char ch : a) {
      if (std::isalnum(static_cast<unsigned char>(ch))) {
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        upper = false;
      } else {
        upper = true;
      }
    }
    upper = true;
  }
  return (name.empty() ? std::string("Empty") : name) + "_" + std::to_string(info.index);
}

class BadCommandLine : public SimCli, public testing::WithParamInterface<BadLine> {};

TEST_P(BadCommandLine, ExitsWith2AndSaysWhy) {
  const BadLine& c = GetParam();
  const Outcome o = run_sim(c.args);
  EXPECT_EQ(o.status, 2) << c.args[0];
  EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLine,
    testing::ValuesIn(std::vector<BadLine>{
        // Two of the parser's refusals (options_test has them all), as the program reports them.
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--speed", "2", "--speed", "3"}, "--speed is given twice, as '2' and as '3': give it once"},
        // Refusals of the run's set-up, after parsing.
        {{"--native", "--console", "/nonexistent-dir/console.txt", "--duration", "0"}, "cannot write the console file"},
        {{"--native", "--screenshot", "/nonexistent-dir/panel.png", "--duration", "0"}, "cannot write the screenshot"},
        {{"--native", "--trace", "/nonexistent-dir/pins.vcd", "--duration", "0"}, "cannot write the trace file"},
        {{"--image", "/nonexistent/netlamp.elf"}, "no firmware image at /nonexistent/netlamp.elf"},
        {{"--image", NETLAMP_SOURCE_DIR "/Makefile"}, "not an ELF file"},
    }),
    bad_line_name);

TEST_F(SimCli, RunsForItsDurationPrintingTheConsoleAlsoToTheFile) {
  const std::string file = temp_path("console");
  const Outcome o = run_sim({"--native", "--speed", "max", "--duration", "4", "--console", file, "--http-port", "0"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(o.out.empty());
  EXPECT_EQ(slurp(file), o.out);
  EXPECT_NE(o.err.find("stopped after 4.000 s of virtual time"), std::string::npos) << o.err;
  std::remove(file.c_str());
}

TEST_F(SimCli, HaltIsReportedWithItsFunctionAndExit3) {
  const Outcome o = run_sim({"--native", "--speed", "max", "--duration", "2", "--fault", "hsi", "--http-port", "0"});
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find("endless loop with interrupts masked"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("in Error_Handler"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("pc 0x"), std::string::npos) << o.err;
}

TEST_F(SimCli, SigtermStopsCleanly) {
  const Outcome o = run_sim({"--native", "--speed", "max", "--http-port", "0"}, [](sim::e2e::SimProcess& sim) {
    // Once console bytes come, the run is under way (its signal handling installed).
    for (int i = 0; i < 3000 && sim.out().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sim.signal(SIGTERM);
  });
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("stopped after"), std::string::npos) << o.err;
}

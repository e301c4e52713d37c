// netlamp-sim as a user runs it: options, exit statuses, console output, halt report, SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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

// Starts netlamp-sim with `args`, its output going to files; `while_running` gets its pid.
Outcome run_sim(std::vector<std::string> args, const std::function<void(pid_t)>& while_running = {}) {
  const std::string out = temp_path("out"), err = temp_path("err");
  args.insert(args.begin(), kSim);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen(out.c_str(), "wb", stdout);
    std::freopen(err.c_str(), "wb", stderr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kSim.c_str(), argv.data());
    std::_Exit(127);
  }
  if (while_running) while_running(pid);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Outcome o;
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  o.out = slurp(out);
  o.err = slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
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

// Each of these is understood: --version after them shows that parsing got through.
TEST_F(SimCli, GoodCommandLinesAreAccepted) {
  // clang-format off
  const std::vector<std::vector<std::string>> cases = {
      {"--speed", "0.001"},          {"--speed", "1000000"},      {"--speed=max"},
      {"--speed", "2e3"},            {"--duration", "0"},         {"--duration=1000000"},
      {"--http-port", "0"},          {"--http-port", "65535"},    {"--web-port", "1"},
      {"--fault", "hsi", "--fault", "clock-switch"},              {"--native", "--native"},
      {"--speed", "2", "--speed=2"}, {"--guest-errors=fatal"},    {"--guest-errors", "show"},
      {"--image", "x.elf", "--image=x.elf"},                      {"--console", "a.txt", "--screenshot", "a.png"},
      {"--trace", "t.vcd", "--trace-pins", "PA9,PA10,PA2,PA3,PB3,PA7,PB6,PA8,PC7,PA5,PC13"},
  };
  // clang-format on
  for (std::vector<std::string> args : cases) {
    args.push_back("--version");
    const Outcome o = run_sim(args);
    EXPECT_EQ(o.status, 0) << args[0] << " " << args[1] << ": " << o.err;
    EXPECT_TRUE(o.out.starts_with("netlamp-sim (netlamp) ")) << args[0] << ": " << o.out;
  }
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
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"netlamp.elf"}, "unexpected argument 'netlamp.elf': netlamp-sim takes options only"},
        {{"--speed", "0"}, "--speed wants a decimal number from 0.001 to 1000000"},
        {{"--speed", "1e-300"}, "--speed wants a decimal number from 0.001 to 1000000"},
        {{"--speed", "0.0009"}, "not '0.0009'"},
        {{"--speed", "1000001"}, "not '1000001'"},
        {{"--speed", "inf"}, "not 'inf'"},
        {{"--speed", "nan"}, "not 'nan'"},
        {{"--speed", "0x10"}, "not '0x10'"},
        {{"--speed=fast"}, "not 'fast'"},
        {{"--speed", " 2"}, "not ' 2'"},
        {{"--duration", "-1"}, "--duration wants seconds"},
        {{"--duration", "1e7"}, "--duration wants seconds"},
        {{"--duration", "20s"}, "not '20s'"},
        {{"--duration"}, "--duration wants a value"},
        {{"--http-port", "0x1F91"}, "--http-port wants a decimal TCP port number"},
        {{"--http-port", "+8080"}, "not '+8080'"},
        {{"--http-port", "8080.0"}, "not '8080.0'"},
        {{"--http-port", "65536"}, "not '65536'"},
        {{"--http-port", "99999999999999999999"}, "not '99999999999999999999'"},
        {{"--web-port", "0"}, "--web-port wants a decimal TCP port number from 1 to 65535"},
        {{"--web-port", "010x"}, "not '010x'"},
        {{"--guest-errors", "loud"}, "--guest-errors wants 'show' or 'fatal', not 'loud'"},
        {{"--fault", "usart"}, "--fault wants 'hsi' or 'clock-switch'"},
        {{"--native=yes"}, "--native takes no value"},
        {{"--image="}, "--image wants the path of a firmware ELF"},
        {{"--native", "--image", "x.elf"}, "--native and --image cannot be used together"},
        {{"--image", "x.elf", "--native"}, "--native and --image cannot be used together"},
        {{"--speed", "2", "--speed", "3"}, "--speed is given twice, as '2' and as '3': give it once"},
        {{"--http-port=80", "--http-port", "81"}, "--http-port is given twice"},
        {{"--guest-errors=fatal", "--guest-errors=show"}, "--guest-errors is given twice"},
        {{"--http-port", "8090", "--web-port", "8090"}, "--http-port and --web-port both ask for 127.0.0.1:8090"},
        {{"--console", "out/x", "--screenshot", "out//x"}, "--console and --screenshot both name 'out/x'"},
        {{"--native", "--console", "/nonexistent-dir/console.txt", "--duration", "0"}, "cannot write the console file"},
        {{"--native", "--screenshot", "/nonexistent-dir/panel.png", "--duration", "0"}, "cannot write the screenshot"},
        {{"--trace", "t.vcd", "--trace-pins", "PA9,PB4"},
         "--trace-pins: no pin 'PB4' in the list 'PA9,PB4'; the pins that can be traced are "
         "PA9,PA10,PA2,PA3,PB3,PA7,PB6,PA8,PC7,PA5,PC13"},
        {{"--trace", "t.vcd", "--trace-pins", ""}, "--trace-pins: an empty pin name"},
        {{"--trace-pins", "PA9"}, "--trace-pins chooses the pins of a trace: give --trace FILE too"},
        {{"--trace="}, "--trace wants a file name"},
        {{"--screenshot", "x", "--trace", "./x"}, "--screenshot and --trace both name 'x'"},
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
  const Outcome o = run_sim({"--native", "--speed", "max", "--http-port", "0"}, [](pid_t pid) {
    // Once console bytes come, the run is under way (its signal handling installed).
    const std::string out = temp_path("out");
    for (int i = 0; i < 3000 && slurp(out).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("stopped after"), std::string::npos) << o.err;
}

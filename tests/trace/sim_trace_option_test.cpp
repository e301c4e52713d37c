// netlamp-sim --trace and --trace-pins as a user runs them: a console trace sigrok-cli reads as
// the console printed it, pin lists and files that are refused, a write that fails.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TraceOption : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("netlamp_trace_cli_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `command` through the shell, its standard output and error in files.
  Result run(const std::string& command) {
    Result r;
    const int raw = std::system((command + " >" + (dir_ / "out").string() + " 2>" + (dir_ / "err").string()).c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = slurp(dir_ / "out");
    r.err = slurp(dir_ / "err");
    return r;
  }
  Result sim(const std::string& args) {
    return run(std::string(NETLAMP_BINARY_DIR) + "/netlamp-sim --native --speed max --http-port 0 " + args);
  }

  fs::path dir_;
};

// The first console block ends after about 3 s; at 4 s it is on PA2 and on standard output.
TEST_F(TraceOption, TheConsoleOnPA2IsWhatTheConsolePrinted) {
  const fs::path vcd = dir_ / "console.vcd";
  const Result r = sim("--duration 4 --trace " + vcd.string() + " --trace-pins PA2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pin trace written to " + vcd.string()), std::string::npos) << r.err;
  const Result d = run("sigrok-cli -i " + vcd.string() +
                       " -I vcd:downsample=100:compress=200000 -P uart:rx=PA2:baudrate=115200 -A uart=rx-data");
  ASSERT_EQ(d.status, 0) << d.err;
  std::string decoded;
  std::istringstream lines(d.out);
  for (std::string line; std::getline(lines, line);)
    decoded.push_back(static_cast<char>(std::stoul(line.substr(line.find(": ") + 2), nullptr, 16)));
  ASSERT_NE(r.out.find(">-------- END response to sendCommandToWiFi() --------<"), std::string::npos) << r.out;
  EXPECT_EQ(decoded, r.out);
}

TEST_F(TraceOption, BadCommandLinesAreRefusedWithExit2) {
  struct Case {
    std::string args;
    std::string message;  // part of standard error
  };
  const std::string ok = (dir_ / "t.vcd").string();
  const Case cases[] = {
      {"--trace " + ok + " --trace-pins PA9,PB4",
       "no pin 'PB4' in the list 'PA9,PB4'; the pins that can be traced are PA9,PA10,PA2,PA3,PB3,PA7,PB6,PA8,PC7,PA5,PC13"},
      {"--trace " + ok + " --trace-pins ''", "an empty pin name"},
      {"--trace-pins PA9", "give --trace FILE too"},
      {"--trace " + (dir_ / "no" / "such" / "folder.vcd").string(), "cannot write the trace file"},
      {"--trace ''", "--trace wants a file name"},
  };
  for (const Case& c : cases) {
    const Result r = sim("--duration 0.01 " + c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
  }
}

// /dev/full opens and fails every write, as a full disk does.
TEST_F(TraceOption, AFailedWriteIsReportedWithExit4) {
  const Result r = sim("--duration 0.3 --trace /dev/full");
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("cannot write the trace file '/dev/full' (--trace)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pin trace written"), std::string::npos) << r.err;
}

}  // namespace

// netlamp-sim as a user runs it: options, exit statuses, console output, halt report, SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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

TEST_F(SimCli, HelpNamesEveryOption) {
  const Outcome o = run_sim({"--help"});
  EXPECT_EQ(o.status, 0);
  for (const char* opt : {"--native", "--image", "--speed", "--duration", "--console", "--help", "Exit status"})
    EXPECT_NE(o.out.find(opt), std::string::npos) << opt;
}

TEST_F(SimCli, BadCommandLinesExitWith2AndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* message;  // part of what stderr must say
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--speed", "0"}, "--speed wants a positive number"},
      {{"--speed=fast"}, "not 'fast'"},
      {{"--duration", "-1"}, "--duration wants seconds"},
      {{"--duration"}, "--duration wants a value"},
      {{"--native=yes"}, "--native takes no value"},
      {{"--native", "--console", "/nonexistent-dir/console.txt", "--duration", "0"}, "cannot write the console file"},
      {{"--image", "/nonexistent/netlamp.elf"}, "no firmware image at /nonexistent/netlamp.elf"},
      {{"--image", NETLAMP_SOURCE_DIR "/Makefile"}, "not an ELF file"},
  };
  for (const Case& c : cases) {
    const Outcome o = run_sim(c.args);
    EXPECT_EQ(o.status, 2) << c.args[0];
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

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

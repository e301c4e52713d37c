// netlamp-sim --screenshot, run as a user would: the PNG of the panel when the run stops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "display_test_support.h"
#include "e2e/sim_process.h"

namespace display_test {
namespace {

namespace fs = std::filesystem;

const fs::path kSim = fs::path(NETLAMP_BINARY_DIR) / "netlamp-sim";

// A file of this test process's own in the temporary directory: the cases run in parallel, and
// other builds' tests may run beside them.
fs::path own_temp(const std::string& name) {
  return fs::temp_directory_path() / ("netlamp_screenshot_" + std::to_string(::getpid()) + "_" + name);
}

// Runs netlamp-sim with `args` (split at spaces); its exit status (-1 when it did not end), and
// what it wrote to standard error.
int run_sim(const std::string& args, std::string& err) {
  std::vector<std::string> argv = {kSim.string()};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  const sim::e2e::ProgramRun r = sim::e2e::run_program(argv);
  err = r.err + r.error;
  return r.status.value_or(-1);
}

class ScreenshotCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kSim)) GTEST_SKIP() << kSim << " is not built: cmake --build build/host (all targets)";
  }
};

TEST_F(ScreenshotCli, WritesTheStatusScreenWhenTheRunStops) {
  const fs::path png = own_temp("shot.png");
  fs::remove(png);
  std::string err;
  ASSERT_EQ(run_sim("--native --speed max --duration 21 --http-port 0 --screenshot " + png.string(), err), 0) << err;
  ASSERT_TRUE(fs::exists(png)) << err;
  EXPECT_TRUE(matches_golden(sim::read_png(png.string()), "status_after_startup"));
  fs::remove(png);
}

TEST_F(ScreenshotCli, AnUnwritablePathIsRefusedBeforeTheRun) {
  std::string err;
  EXPECT_EQ(run_sim("--native --speed max --duration 1 --http-port 0 --screenshot /nonexistent-dir/shot.png", err), 2);
  EXPECT_NE(err.find("cannot write the screenshot '/nonexistent-dir/shot.png'"), std::string::npos) << err;
  EXPECT_EQ(run_sim("--native --screenshot", err), 2);
}

}  // namespace
}  // namespace display_test

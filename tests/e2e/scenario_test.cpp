// netlamp-sim --scenario, --expect-console and --fail-console as CI runs them: the examples of
// scenarios/ pass on both back ends, a failing step exits 1 naming itself and its line, files that
// cannot be used are refused with their line, and the console checks decide the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

namespace fs = std::filesystem;

struct Ending {
  int status = -1;
  std::string out, err;
};

// netlamp-sim at full speed on a port of its own until it ends by itself.
Ending run_to_end(const BackEnd& backend, std::vector<std::string> args) {
  args.insert(args.begin(), backend.args.begin(), backend.args.end());
  args.insert(args.end(), {"--speed", "max", "--http-port", "0"});
  SimProcess sim(args);
  if (!sim.started()) {
    ADD_FAILURE() << sim.error();
    return {};
  }
  const std::optional<int> status = sim.wait_exit();
  if (!status) ADD_FAILURE() << "netlamp-sim still ran after " << kLimit.count() << " s and was killed:\n" << sim.err();
  return {status.value_or(-1), sim.out(), sim.err()};
}

fs::path scenario_file(const std::string& name) { return fs::path(NETLAMP_SOURCE_DIR) / "scenarios" / name; }

// A scenario written for one test, in a folder that goes with the test.
class ScratchFile {
 public:
  ScratchFile(const std::string& name, const std::string& text)
      : dir_(fs::temp_directory_path() / ("netlamp-scenario-" + std::to_string(getpid()) + "-" + name)) {
    fs::create_directories(dir_);
    std::ofstream(path()) << text;
  }
  ~ScratchFile() { fs::remove_all(dir_); }
  fs::path path() const { return dir_ / "scenario.yaml"; }
  fs::path dir() const { return dir_; }

 private:
  fs::path dir_;
};

class ExampleScenario : public ::testing::TestWithParam<std::tuple<BackEnd, const char*>> {};

TEST_P(ExampleScenario, Passes) {
  const auto& [backend, file] = GetParam();
  if (const std::string missing = missing_image(backend); !missing.empty()) FAIL() << missing;
  const Ending e = run_to_end(backend, {"--scenario", scenario_file(file).string()});
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_NE(e.err.find("passed"), std::string::npos) << e.err;
}

// Each example of scenarios/.
INSTANTIATE_TEST_SUITE_P(Scenarios, ExampleScenario,
                         ::testing::Combine(::testing::Values(kArmImage, kNative),
                                            ::testing::Values("bring-up.yaml", "effects.yaml", "favicon.yaml",
                                                              "fault-hsi.yaml")),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param).name) + "_";
                           for (const char* c = std::get<1>(info.param); *c != '.'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// The step that fails is named with its number, file and line, with what came instead; the run
// ends there (the step after it never runs, so LD2 is not checked).
TEST(Scenario, AWrongBodyExitsOneNamingTheStepAndItsLine) {
  const ScratchFile f("wrong-body",
                      "name: wrong body\n"
                      "steps:\n"
                      "  - wait-console: \"AT+CIPSERVER=1,80\"\n"
                      "    timeout: 30s\n"
                      "  - http: /?effect=1\n"
                      "    expect-body: LED on Nucleo OFF\n"
                      "  - expect-led: off\n");
  const Ending e = run_to_end(kArmImage, {"--scenario", f.path().string()});
  EXPECT_EQ(e.status, 1) << e.err;
  EXPECT_NE(e.err.find("scenario 'wrong body', step 2 (" + f.path().string() + ":5, http /?effect=1)"),
            std::string::npos)
      << e.err;
  EXPECT_NE(e.err.find("the body was 'LED on Nucleo ON', not 'LED on Nucleo OFF'"), std::string::npos) << e.err;
}

struct TimedFailure {
  const char* name;
  const char* steps;  // after the bring-up's wait
  const char* says;   // part of the failure message
  int line;           // of the failing step
};

void PrintTo(const TimedFailure& c, std::ostream* os) { *os << c.name; }

class FailingStep : public ::testing::TestWithParam<TimedFailure> {};

// Steps that fail on their own limits, in virtual time, each with what was seen.
TEST_P(FailingStep, ExitsOneWithWhatWasSeen) {
  const TimedFailure& c = GetParam();
  const ScratchFile f(c.name, std::string("timeout: 40s\nsteps:\n  - wait-console: \"AT+CIPSERVER=1,80\"\n") + c.steps);
  const Ending e = run_to_end(kArmImage, {"--scenario", f.path().string()});
  EXPECT_EQ(e.status, 1) << e.err;
  EXPECT_NE(e.err.find(f.path().string() + ":" + std::to_string(c.line) + ","), std::string::npos) << e.err;
  EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, FailingStep,
    ::testing::Values(
        TimedFailure{"LedStillOff", "  - expect-led: on\n    timeout: 500ms\n",
                     "the step's time-out ran out; LD2 was off", 4},
        TimedFailure{"ConsoleNeverCarries", "  - wait-console: \"no such text\"\n    timeout: 2s\n",
                     "the step's time-out ran out; the console", 4},
        TimedFailure{"WholeRunTimeOut", "  - wait-console: \"no such text\"\n", "the scenario's time-out ran out", 4},
        TimedFailure{"NoHalt", "  - expect-halt:\n    timeout: 1s\n", "the firmware was still running", 4},
        TimedFailure{"PanelDiffers",
                     "  - expect-screenshot: " NETLAMP_SOURCE_DIR "/tests/display/golden/status_after_effect1.png\n",
                     "pixels differ, the first at", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A halt the scenario does not wait for fails the step that was running (exit 1, not 3).
TEST(Scenario, AnUnexpectedHaltFailsTheRunningStep) {
  const ScratchFile f("halt", "steps:\n  - fault: clock-switch\n  - wait-console: \"AT+CIPSERVER=1,80\"\n");
  const Ending e = run_to_end(kArmImage, {"--scenario", f.path().string()});
  EXPECT_EQ(e.status, 1) << e.err;
  EXPECT_NE(e.err.find(":3, wait-console AT+CIPSERVER=1,80), at "), std::string::npos) << e.err;
  EXPECT_NE(e.err.find("the firmware halted (endless loop with interrupts masked) first"), std::string::npos) << e.err;
}

// An expected halt must be the one named: the reason or the function carries the step's text.
TEST(Scenario, AHaltOfAnotherKindFailsExpectHalt) {
  const ScratchFile f("other-halt", "steps:\n  - fault: hsi\n  - expect-halt: hard fault\n");
  const Ending e = run_to_end(kArmImage, {"--scenario", f.path().string()});
  EXPECT_EQ(e.status, 1) << e.err;
  EXPECT_NE(e.err.find(":3, expect-halt hard fault), at "), std::string::npos) << e.err;
  EXPECT_NE(e.err.find("the firmware halted with endless loop with interrupts masked in Error_Handler, which does "
                       "not say 'hard fault'"),
            std::string::npos)
      << e.err;
}

// B1 as a step: the pin PC13 the firmware reads goes low while it is pressed, as the VCD shows.
TEST(Scenario, PressAndReleaseDriveB1) {
  const ScratchFile f("button",
                      "steps:\n  - delay: 100ms\n  - press: B1\n  - delay: 250ms\n  - release: B1\n"
                      "  - delay: 100ms\n");
  const fs::path vcd = f.dir() / "b1.vcd";
  const Ending e =
      run_to_end(kArmImage, {"--scenario", f.path().string(), "--trace", vcd.string(), "--trace-pins", "PC13"});
  ASSERT_EQ(e.status, 0) << e.err;
  // The value changes of the one wire after its definitions: "#<ns>" lines, then "0!" or "1!".
  const std::string text = read_text(vcd);
  size_t at = text.find("$enddefinitions");
  ASSERT_NE(at, std::string::npos) << text;
  std::vector<std::pair<uint64_t, char>> changes;
  uint64_t ns = 0;
  std::istringstream lines(text.substr(at));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#")) ns = std::stoull(line.substr(1));
    if (line.size() == 2 && line[1] == '!' && ns > 0) changes.emplace_back(ns, line[0]);
  }
  // Each within the slice's last instruction block (a few cycles) of the step's virtual time.
  ASSERT_EQ(changes.size(), 2u) << text.substr(at);
  EXPECT_EQ(changes[0].second, '0');
  EXPECT_GE(changes[0].first, 100'000'000u);
  EXPECT_LT(changes[0].first, 100'010'000u);
  EXPECT_EQ(changes[1].second, '1');
  EXPECT_GE(changes[1].first - changes[0].first, 250'000'000u);
  EXPECT_LT(changes[1].first - changes[0].first, 250'010'000u);
}

struct RefusedFile {
  const char* name;
  const char* text;
  const char* says;  // part of the message, with the line
};

void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.name; }

class RefusedScenario : public ::testing::TestWithParam<RefusedFile> {};

// A file that cannot be used stops netlamp-sim before the run, with exit 2 and the line.
TEST_P(RefusedScenario, ExitsTwoWithTheLine) {
  const RefusedFile& c = GetParam();
  const ScratchFile f(c.name, c.text);
  const Ending e = run_to_end(kNative, {"--scenario", f.path().string()});
  EXPECT_EQ(e.status, 2) << e.err;
  EXPECT_NE(e.err.find(f.path().string() + c.says), std::string::npos) << e.err;
  EXPECT_EQ(e.err.find("server is at"), std::string::npos) << "refused only after it opened its ports:\n" << e.err;
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, RefusedScenario,
    ::testing::Values(
        RefusedFile{"UnknownAction", "steps:\n  - delay: 1s\n  - dely: 1s\n", ":3: unknown key 'dely'"},
        RefusedFile{"TwoActions", "steps:\n  - delay: 1s\n    press: B1\n", ":3: a step has one action"},
        RefusedFile{"BadDuration", "steps:\n  - delay: soon\n", ":2: delay wants a duration"},
        RefusedFile{"BadTimeout", "timeout: 5 parsecs\nsteps:\n  - delay: 1s\n", ":1: timeout wants a duration"},
        RefusedFile{"BadLed", "steps:\n  - expect-led: dim\n", ":2: expect-led wants on or off"},
        RefusedFile{"BadButton", "steps:\n  - press: B2\n", ":2: press wants B1"},
        RefusedFile{"BadFault", "steps:\n  - fault: lse\n", ":2: fault wants hsi or clock-switch"},
        RefusedFile{"BodyWithoutHttp", "steps:\n  - delay: 1s\n    expect-body: x\n", ":3: expect-body belongs"},
        RefusedFile{"NoSteps", "name: nothing\n", ": the scenario has no steps"},
        RefusedFile{"NotYaml", "steps: [\n  - delay\n", ":"},
        RefusedFile{"TopLevelTypo", "stpes:\n  - delay: 1s\n", ":1: unknown key 'stpes'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scenario, AMissingFileIsRefused) {
  const Ending e = run_to_end(kNative, {"--scenario", "/nonexistent/s.yaml"});
  EXPECT_EQ(e.status, 2) << e.err;
  EXPECT_NE(e.err.find("no scenario file at '/nonexistent/s.yaml'"), std::string::npos) << e.err;
}

struct ConsoleCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* says;  // part of standard error
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

class ConsoleChecks : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleChecks, DecideTheExitStatus) {
  const ConsoleCase& c = GetParam();
  const Ending e = run_to_end(kNative, c.args);
  EXPECT_EQ(e.status, c.status) << e.err;
  EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
}

INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleChecks,
    ::testing::Values(
        // Passes at once when the text comes, long before --duration.
        ConsoleCase{"ExpectedComes",
                    {"--duration", "600", "--expect-console", "AT+CIPSERVER=1,80"},
                    0,
                    "passed: every check held"},
        ConsoleCase{"ExpectedNeverComes",
                    {"--duration", "4", "--expect-console", "no such text"},
                    1,
                    "the run ended (duration) at 4.000 s before the console carried 'no such text'"},
        ConsoleCase{"BothExpectedMustCome",
                    {"--duration", "10", "--expect-console", "AT+RST", "--expect-console", "AT+CIPSERVER=1,80"},
                    1,
                    "before the console carried 'AT+CIPSERVER=1,80'"},
        ConsoleCase{"FailingTextComes",
                    {"--duration", "600", "--fail-console", "AT+CWMODE=2"},
                    1,
                    "the console carried 'AT+CWMODE=2' (--fail-console)"},
        ConsoleCase{
            "FailingTextStaysAway", {"--duration", "4", "--fail-console", "ERROR"}, 0, "stopped after 4.000 s"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::e2e

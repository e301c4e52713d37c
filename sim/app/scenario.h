// Scenario files (--scenario FILE.yaml) and console checks (--expect-console, --fail-console):
// steps played in virtual time, each with a verdict, and the run's exit status from them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/app/attachment.h"
#include "sim/app/http_bridge.h"
#include "sim/app/run_watcher.h"

namespace sim::app {

class HttpProbe;

struct ScenarioStep {
  enum class Kind {
    kWaitConsole,       // wait-console: TEXT  the console carries TEXT (after the previous match)
    kHttp,              // http: PATH          a GET to the module's server; expect-body: TEXT
    kExpectLed,         // expect-led: on|off
    kDelay,             // delay: DURATION
    kPress,             // press: B1
    kRelease,           // release: B1
    kScreenshot,        // screenshot: FILE    the panel as PNG
    kExpectScreenshot,  // expect-screenshot: FILE  the panel equals the PNG
    kFault,             // fault: hsi|clock-switch
    kExpectHalt,        // expect-halt: [TEXT] the firmware halts (its reason carries TEXT)
  };
  Kind kind = Kind::kDelay;
  int line = 0;         // in the file, from 1
  std::string keyword;  // as written: "wait-console"
  std::string text;     // the step's value (a path is resolved against the file's folder)
  std::optional<std::string> expect_body;
  std::map<std::string, std::string> headers;  // http: extra request headers
  bool led_on = false;
  Duration delay{};
  std::optional<Duration> timeout;
};

struct Scenario {
  std::string path;
  std::string name;
  Duration timeout{};  // virtual time for the whole run
  std::vector<ScenarioStep> steps;
};

// Default limits in virtual time: the whole scenario, and an http step (the firmware answers in
// about 3 s, or 5 s after a request it is still finishing).
constexpr Duration kScenarioTimeout = std::chrono::duration_cast<Duration>(std::chrono::seconds(120));
constexpr Duration kHttpTimeout = std::chrono::duration_cast<Duration>(std::chrono::seconds(15));

// Reads a scenario; on a problem returns nothing and sets `error` to "FILE:LINE: what is wrong".
std::optional<Scenario> load_scenario(const std::string& path, std::string& error);
// "30s", "500ms", "2.5s", "100us", "1min"; nothing for anything else.
std::optional<Duration> parse_duration(const std::string& text);

// One step as it went, for the report.
struct StepRecord {
  const ScenarioStep* step = nullptr;
  enum class Verdict { kNotRun, kRunning, kPassed, kFailed } verdict = Verdict::kNotRun;
  Duration started{}, ended{};  // virtual time since the run began
  std::string detail;           // what was seen
};
const char* to_string(StepRecord::Verdict v);

// A console check of the command line.
struct ConsoleCheck {
  bool expect = true;  // --expect-console; false: --fail-console
  std::string text;
  std::optional<Duration> seen_at;  // since the run began
};

// Plays a scenario's steps and looks for the console checks. http steps connect to the module's
// server through the TCP bridge (attach), as curl would. Steps advance between
// slices; a step's limit ends a slice (wake_at), so a step's times are exact in virtual time.
class ScenarioRunner : public RunWatcher {
 public:
  ScenarioRunner(const RunContext& ctx, std::optional<Scenario> scenario, std::vector<ConsoleCheck> checks);
  // The TCP bridge the http steps go through (without one they fail).
  void attach(const HttpBridge& bridge) { http_port_ = bridge.port(); }
  ~ScenarioRunner() override;
  ScenarioRunner(const ScenarioRunner&) = delete;
  ScenarioRunner& operator=(const ScenarioRunner&) = delete;

  void begin(Duration now) override;
  void after_slice(Duration now) override;
  void halted(const Halt& h, Duration now) override;
  std::optional<int> verdict() const override { return verdict_; }
  std::optional<Duration> wake_at() const override;
  void finished(RunEnd& end) override;

  const std::optional<Scenario>& scenario() const { return scenario_; }
  const std::vector<StepRecord>& records() const { return records_; }
  const std::vector<ConsoleCheck>& checks() const { return checks_; }
  // Why the run failed ("step 3 (FILE:12, http /?effect=1): ..."), empty if it did not.
  const std::string& failure() const { return failure_; }

 private:
  enum class Poll { kPending, kPassed, kFailed };

  void advance(Duration now);
  void start_step(Duration now);
  Poll poll_step(Duration now, std::string& detail);
  Poll poll_console(const std::string& text, std::string& detail);
  Poll poll_http(std::string& detail);
  Poll poll_screenshot(const std::string& path, std::string& detail) const;
  void look_at_console(Duration now);
  void fail_step(Duration now, const std::string& detail);
  void fail(const std::string& why);
  std::optional<Duration> deadline() const;
  bool pending() const;
  Duration since_begin(Duration now) const { return now - begin_; }

  const RunContext& ctx_;
  std::optional<Scenario> scenario_;
  std::vector<ConsoleCheck> checks_;
  int http_port_ = 0;
  std::vector<StepRecord> records_;
  size_t current_ = 0;
  Duration begin_{};
  Duration step_started_{};
  uint64_t console_cursor_ = 0;  // console log position after the last wait-console match
  uint64_t checks_cursor_ = 0;   // console log position up to which the checks have looked
  std::unique_ptr<HttpProbe> http_;
  std::optional<Halt> halt_;
  std::optional<int> verdict_;
  std::string failure_;
};

}  // namespace sim::app

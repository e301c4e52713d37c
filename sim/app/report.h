// --report FILE.json: what a run did, for CI to read (fields documented in docs/scenarios.md).
#pragma once

#include <string>

#include "sim/app/attachment.h"
#include "sim/app/run_watcher.h"

namespace sim::app {

class ScenarioRunner;
class HttpBridge;

// The report's format; a reader checks it before it reads the rest.
constexpr int kReportFormat = 1;

// Writes the report when the run ends, whatever ended it. A report that cannot be written turns
// the status into 4 (an output failure), as the other outputs do.
class Report : public RunWatcher {
 public:
  // `checks` may be null (a run without scenario and console checks).
  Report(const RunContext& ctx, std::string path, const ScenarioRunner* checks, std::string& error);
  // The TCP bridge whose answered connections are the requests served.
  void attach(const HttpBridge& bridge) { bridge_ = &bridge; }
  void finished(RunEnd& end) override;

 private:
  std::string image_sha256() const;

  const RunContext& ctx_;
  std::string path_;
  const ScenarioRunner* checks_;
  const HttpBridge* bridge_ = nullptr;
};

}  // namespace sim::app

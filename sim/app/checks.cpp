// The scenario, console checks and report of a run, from the options.
#include "sim/app/checks.h"

#include "sim/app/http_bridge.h"

namespace sim::app {

RunChecks make_checks(const RunContext& ctx, std::string& error) {
  RunChecks c;
  const Options& o = ctx.options;
  std::optional<Scenario> scenario;
  if (!o.scenario_path.empty()) {
    scenario = load_scenario(o.scenario_path, error);
    if (!scenario) return {};
  }
  std::vector<ConsoleCheck> console;
  for (const std::string& t : o.expect_console) console.push_back(ConsoleCheck{true, t, std::nullopt});
  for (const std::string& t : o.fail_console) console.push_back(ConsoleCheck{false, t, std::nullopt});
  if (scenario || !console.empty()) {
    c.scenario = std::make_unique<ScenarioRunner>(ctx, std::move(scenario), std::move(console));
    c.watchers.push_back(c.scenario.get());
  }
  if (!o.report_path.empty()) {
    c.report = std::make_unique<Report>(ctx, o.report_path, c.scenario.get(), error);
    if (!error.empty()) return {};
    c.watchers.push_back(c.report.get());
  }
  return c;
}

void RunChecks::attach(const std::vector<std::unique_ptr<Attachment>>& attachments) {
  for (const auto& a : attachments)
    if (const auto* bridge = dynamic_cast<const HttpBridge*>(a.get())) {
      if (scenario) scenario->attach(*bridge);
      if (report) report->attach(*bridge);
    }
}

}  // namespace sim::app

// The watchers netlamp-sim builds from its options: the scenario and console checks, the report.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/app/attachment.h"
#include "sim/app/report.h"
#include "sim/app/scenario.h"

namespace sim::app {

struct RunChecks {
  std::unique_ptr<ScenarioRunner> scenario;  // with --scenario, --expect-console or --fail-console
  std::unique_ptr<Report> report;            // with --report
  std::vector<RunWatcher*> watchers;         // in the order the run loop calls them

  // Finds the TCP bridge among the attachments, for the http steps and the report.
  void attach(const std::vector<std::unique_ptr<Attachment>>& attachments);
};

// Before the attachments, so a scenario that cannot be read stops netlamp-sim before it opens
// any port. On a problem (a scenario file that cannot be read, a report file that cannot be
// opened) sets `error` to what went wrong and what to do.
RunChecks make_checks(const RunContext& ctx, std::string& error);

}  // namespace sim::app

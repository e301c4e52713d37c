// What looks at a run as it goes and may decide its outcome: the scenario and console checks,
// the JSON report. The run loop calls it before the first slice, after each slice and at the end.
#pragma once

#include <optional>
#include <string>

#include "sim/core/backend.h"
#include "sim/core/time.h"

namespace sim::app {

// How a run ended, as the run loop saw it; a watcher's finished() may turn the status.
struct RunEnd {
  enum class Reason { kDuration, kInterrupt, kHalt, kOutput, kVerdict, kDebuggerKill };
  Reason reason = Reason::kDuration;
  int status = 0;
  Duration virtual_time{};  // since the run began
  double wall_seconds = 0;
  std::optional<Halt> halt;  // when the firmware halted
};

const char* to_string(RunEnd::Reason r);

class RunWatcher {
 public:
  virtual ~RunWatcher() = default;
  // Before the first slice; `now` is the board's virtual time.
  virtual void begin(Duration /*now*/) {}
  // After each slice, once the attachments have had their tick.
  virtual void after_slice(Duration /*now*/) {}
  // The firmware halted (the run loop has printed why); the watcher may expect it.
  virtual void halted(const Halt& /*h*/, Duration /*now*/) {}
  // The exit status the run ends with now, or nothing to go on.
  virtual std::optional<int> verdict() const { return std::nullopt; }
  // The virtual time the watcher wants to look again at (a slice then ends there), or nothing.
  virtual std::optional<Duration> wake_at() const { return std::nullopt; }
  // Once at the end, in the order the watchers were given; may change `end.status`.
  virtual void finished(RunEnd& /*end*/) {}
};

}  // namespace sim::app

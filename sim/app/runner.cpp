// netlamp-sim's run loop.
#include "sim/app/runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

#include "sim/app/board_controls.h"
#include "sim/gdb/debug_session.h"

namespace sim::app {

namespace {

using WallClock = std::chrono::steady_clock;

// Stop signals received. Lock-free, so the handler may touch it whichever thread it runs on.
std::atomic<int> g_stops{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool stop_asked() { return g_stops.load(std::memory_order_relaxed) != 0; }

// The first signal stops the run after its slice; the second is only acknowledged, so that it
// never cuts an output being finished (a PNG, a trace); the third exits at once.
extern "C" void on_stop_signal(int) {
  const int n = g_stops.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == 2) {
    static constexpr char kSecond[] =
        "\nnetlamp-sim: stopping; the outputs are being finished (a third signal exits at once)\n";
    (void)!::write(STDERR_FILENO, kSecond, sizeof kSecond - 1);
  } else if (n >= 3) {
    static constexpr char kThird[] =
        "\nnetlamp-sim: a third stop signal: exiting at once; --console, --screenshot and --trace files may be "
        "incomplete\n";
    (void)!::write(STDERR_FILENO, kThird, sizeof kThird - 1);
    ::_exit(kExitForced);
  }
}

void report_halt(const Halt& h, Duration at) {
  std::fprintf(stderr, "\nnetlamp-sim: the firmware halted after %.6f s of virtual time: %s\n", to_seconds(at),
               to_string(h.reason));
  std::fprintf(stderr, "netlamp-sim:   pc 0x%08X in %s\n", h.pc, h.function.empty() ? "?" : h.function.c_str());
  if (!h.text.empty()) std::fprintf(stderr, "netlamp-sim:   %s\n", h.text.c_str());
}

void report_summary(Duration virtual_time, WallClock::duration wall) {
  const double wall_s = std::chrono::duration<double>(wall).count();
  std::fprintf(stderr, "\nnetlamp-sim: stopped after %.3f s of virtual time in %.3f s (%.1fx real time)\n",
               to_seconds(virtual_time), wall_s, wall_s > 0 ? to_seconds(virtual_time) / wall_s : 0.0);
}

// Sleeps until `wall_due` seconds after `wall_start` in steps of at most kWallStep, returning
// early on a stop signal. All arithmetic is in double seconds; only a step, never longer than
// kWallStep, becomes an integer duration, so no pace and no run length can overflow it.
void pace(WallClock::time_point wall_start, double wall_due) {
  constexpr double kStep = std::chrono::duration<double>(kWallStep).count();
  while (!stop_asked()) {
    const double left = wall_due - std::chrono::duration<double>(WallClock::now() - wall_start).count();
    if (!(left > 0)) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, kStep)));
  }
}

bool any_busy(const std::vector<std::unique_ptr<Attachment>>& attachments) {
  return std::any_of(attachments.begin(), attachments.end(), [](const auto& a) { return a->busy(); });
}

// The controls an attachment offers (the dashboard's), or nullptr.
BoardControls* controls_of(const std::vector<std::unique_ptr<Attachment>>& attachments) {
  for (const auto& a : attachments)
    if (BoardControls* c = a->controls()) return c;
  return nullptr;
}

// The first output failure of any attachment, or nullptr.
const Attachment* failed(const std::vector<std::unique_ptr<Attachment>>& attachments) {
  for (const auto& a : attachments)
    if (!a->failure().empty()) return a.get();
  return nullptr;
}

}  // namespace

Duration slice_for(double speed) {
  if (speed <= 0) return kSlice;
  // speed is at most kMaxSpeed (options.h), so the product stays far below 2^64 picoseconds.
  const double wall_step_ps = std::chrono::duration<double, std::pico>(kWallStep).count();
  const double ps = std::clamp(speed * wall_step_ps, 1e6, static_cast<double>(kSlice.count()));
  return Duration(static_cast<uint64_t>(ps));
}

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Restarted, so a signal never turns a write or an open into a failure of its own.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A reader of standard output that goes away makes a write fail with EPIPE, which ends the
  // run like any output failure (exit 4, the other outputs finished), instead of killing it.
  std::signal(SIGPIPE, SIG_IGN);
}

const char* to_string(RunEnd::Reason r) {
  switch (r) {
    case RunEnd::Reason::kDuration: return "duration";
    case RunEnd::Reason::kInterrupt: return "interrupt";
    case RunEnd::Reason::kHalt: return "halt";
    case RunEnd::Reason::kOutput: return "output-error";
    case RunEnd::Reason::kVerdict: return "verdict";
    case RunEnd::Reason::kDebuggerKill: return "debugger-kill";
  }
  return "?";
}

int run(const RunContext& ctx, std::vector<std::unique_ptr<Attachment>>& attachments, gdb::DebugSession* debugger,
        std::span<RunWatcher* const> watchers) {
  Clock& clock = ctx.board.clock();
  const Duration start = clock.now();
  const auto wall_start = WallClock::now();
  double speed = ctx.options.speed;
  Duration step = slice_for(speed);
  BoardControls* controls = controls_of(attachments);
  // Pacing counts from here: a debugger's hold moves it, so the board does not race to catch up.
  Duration pace_virtual = start;
  auto pace_wall = wall_start;
  Duration idle_slice = step;
  int status = kExitOk;
  RunEnd end;
  end.reason = RunEnd::Reason::kInterrupt;
  for (RunWatcher* w : watchers) w->begin(start);
  const auto verdict = [&]() -> std::optional<int> {
    for (RunWatcher* w : watchers)
      if (std::optional<int> v = w->verdict()) return v;
    return std::nullopt;
  };
  while (!stop_asked()) {
    if (const std::optional<int> v = verdict()) {
      status = *v;
      end.reason = RunEnd::Reason::kVerdict;
      break;
    }
    if (debugger != nullptr && !debugger->may_run(kHoldPoll)) {
      if (debugger->kill_requested()) {
        end.reason = RunEnd::Reason::kDebuggerKill;
        break;
      }
      for (auto& a : attachments) a->held(clock.now());
      pace_virtual = clock.now();
      pace_wall = WallClock::now();
      continue;
    }
    std::optional<Duration> control_limit;
    if (controls != nullptr) {
      const BoardControls::Turn turn = controls->take_turn(ctx.board, ctx.backend, kHoldPoll);
      if (turn.repace || turn.speed != speed) {
        speed = turn.speed;
        step = slice_for(speed);
        pace_virtual = clock.now();
        pace_wall = WallClock::now();
      }
      if (!turn.run) {
        for (auto& a : attachments) a->held(clock.now());
        continue;
      }
      control_limit = turn.limit;
    }
    if (clock.now() >= kLongestRun) {
      std::fprintf(stderr,
                   "\nnetlamp-sim: stopped at %.0f days of virtual time, the most one run counts (its clock, "
                   "64-bit picoseconds, would wrap at 213 days); start another run to go on\n",
                   to_seconds(kLongestRun) / 86400);
      end.reason = RunEnd::Reason::kDuration;
      break;
    }
    const Duration elapsed = clock.now() - start;
    // A scenario or a report keeps the 10 ms slices its step times are measured in.
    const bool idle = speed <= 0 && debugger == nullptr && watchers.empty() && !any_busy(attachments);
    Duration slice = idle ? idle_slice : step;
    if (control_limit) slice = std::min(slice, *control_limit);
    slice = std::min(slice, kLongestRun - clock.now());
    if (ctx.options.duration) {
      if (elapsed >= *ctx.options.duration) {
        end.reason = RunEnd::Reason::kDuration;
        break;
      }
      slice = std::min(slice, *ctx.options.duration - elapsed);
    }
    for (RunWatcher* w : watchers)
      if (const std::optional<Duration> due = w->wake_at(); due && *due > clock.now())
        slice = std::min(slice, *due - clock.now());
    const auto wall_slice_start = WallClock::now();
    const Duration slice_start = clock.now();
    ctx.backend.run_for(slice);
    if (controls != nullptr) controls->ran(clock.now() - slice_start);
    if (idle && slice == idle_slice) {
      const auto took = WallClock::now() - wall_slice_start;
      if (took < kIdleWall / 2) idle_slice = std::min(idle_slice * 2, kIdleSliceMax);
      else if (took > kIdleWall * 2) idle_slice = std::max(idle_slice / 2, step);
    } else if (!idle) {
      idle_slice = step;
    }
    for (auto& a : attachments) a->tick(clock.now());
    if (debugger != nullptr) debugger->after_slice();
    for (RunWatcher* w : watchers) w->after_slice(clock.now());
    if (ctx.backend.halted() && (debugger == nullptr || !debugger->takes_halts())) {
      report_halt(ctx.backend.halt(), clock.now() - start);
      end.halt = ctx.backend.halt();
      for (RunWatcher* w : watchers) w->halted(ctx.backend.halt(), clock.now());
      const std::optional<int> v = verdict();
      status = v.value_or(kExitHalt);
      end.reason = v ? RunEnd::Reason::kVerdict : RunEnd::Reason::kHalt;
      break;
    }
    if (failed(attachments) != nullptr) {
      end.reason = RunEnd::Reason::kOutput;
      break;
    }
    if (speed > 0) pace(pace_wall, to_seconds(clock.now() - pace_virtual) / speed);
  }
  for (auto& a : attachments) a->stop();
  if (const Attachment* a = failed(attachments)) {
    std::fprintf(stderr, "\nnetlamp-sim: %s\n", a->failure().c_str());
    if (status == kExitOk || status == kExitCheckFailed) status = kExitOutput;
  }
  end.status = status;
  end.virtual_time = clock.now() - start;
  end.wall_seconds = std::chrono::duration<double>(WallClock::now() - wall_start).count();
  for (RunWatcher* w : watchers) w->finished(end);
  if (end.status == kExitOk) report_summary(clock.now() - start, WallClock::now() - wall_start);
  return end.status;
}

}  // namespace sim::app

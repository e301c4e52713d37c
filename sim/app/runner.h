// netlamp-sim's run loop: slices of virtual time, pacing against the wall clock, stop and halt.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "sim/app/attachment.h"
#include "sim/app/run_watcher.h"

namespace sim::gdb {
class DebugSession;
}

namespace sim::app {

// Exit statuses of netlamp-sim.
constexpr int kExitOk = 0;
constexpr int kExitCheckFailed = 1;  // a scenario step or a console check failed
constexpr int kExitUsage = 2;
constexpr int kExitHalt = 3;
constexpr int kExitOutput = 4;    // an output (console file, screenshot, standard output) could not be written
constexpr int kExitForced = 130;  // a third stop signal: exited at once, the outputs perhaps incomplete

// Virtual time per slice: attachments tick this often, and pacing and interrupts are checked.
constexpr Duration kSlice = std::chrono::duration_cast<Duration>(milliseconds(10));
// Slow paces shorten the slice so that a slice never takes longer than this of wall time
// (attachments stay live at --speed 0.001), and a paced sleep looks at the stop signals at
// least this often, so SIGINT and SIGTERM end the run promptly at any speed.
constexpr std::chrono::milliseconds kWallStep{20};

// The slice for `speed` (virtual seconds per wall second; 0 is unpaced).
Duration slice_for(double speed);

// Unpaced, with no attachment busy and no debugger, a slice grows (doubling) while it takes less
// than kIdleWall of wall time, up to kIdleSliceMax, and shrinks back as it takes longer: the
// run loop's own work between slices (the hand-over to the host back end's firmware thread, the
// bridge's look at its listening socket, the attachments' ticks) then comes about once a wall
// millisecond instead of every 10 ms of virtual time, and a client that connects is served
// within about that much wall time all the same (then the bridge is busy and slices are kSlice).
constexpr std::chrono::microseconds kIdleWall{1000};
constexpr Duration kIdleSliceMax = std::chrono::duration_cast<Duration>(std::chrono::seconds(1));

// Makes SIGINT and SIGTERM end the run after the current slice; a second one is only said, so
// the outputs are finished all the same; a third exits at once (kExitForced). SIGPIPE is
// ignored: a closed standard output is an output failure like any other.
void install_stop_signals();

// Virtual time since power-up at which a run stops (exit 0, with a message), well before the
// clock's 64-bit picoseconds wrap (2^64 ps, 213.5 days): 200 days.
constexpr Duration kLongestRun = std::chrono::duration_cast<Duration>(std::chrono::hours(24 * 200));

// How long the run loop waits for the debugger at a time while it holds the core.
constexpr std::chrono::milliseconds kHoldPoll{20};

// Runs until --duration, an interrupt, a halt or an output failure; returns the exit status.
// With a debugger (--gdb), a slice runs only when it lets the core run, a halt it is told about
// does not end the run, and its kill does (status 0). Watchers (the scenario, the report) see
// the run begin, each slice, a halt and the end; one's verdict ends the run with its status.
int run(const RunContext& ctx, std::vector<std::unique_ptr<Attachment>>& attachments,
        gdb::DebugSession* debugger = nullptr, std::span<RunWatcher* const> watchers = {});

}  // namespace sim::app

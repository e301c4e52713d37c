// netlamp-sim's run loop: slices of virtual time, pacing against the wall clock, stop and halt.
#pragma once

#include <memory>
#include <vector>

#include "sim/app/attachment.h"

namespace sim::app {

// Exit statuses of netlamp-sim.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitHalt = 3;

// Virtual time per slice: attachments tick this often, and pacing and interrupts are checked.
constexpr Duration kSlice = std::chrono::duration_cast<Duration>(milliseconds(10));

// Makes SIGINT and SIGTERM end the run after the current slice (a second SIGINT kills).
void install_stop_signals();

// Runs until --duration, an interrupt or a halt; returns the exit status.
int run(const RunContext& ctx, std::vector<std::unique_ptr<Attachment>>& attachments);

}  // namespace sim::app

// netlamp-sim's run loop.
#include "sim/app/runner.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace sim::app {

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_stop_signal(int) { g_stop = 1; }

void report_halt(const Halt& h, Duration at) {
  std::fprintf(stderr, "\nnetlamp-sim: the firmware halted after %.6f s of virtual time: %s\n", to_seconds(at),
               to_string(h.reason));
  std::fprintf(stderr, "netlamp-sim:   pc 0x%08X in %s\n", h.pc, h.function.empty() ? "?" : h.function.c_str());
  if (!h.text.empty()) std::fprintf(stderr, "netlamp-sim:   %s\n", h.text.c_str());
}

void report_summary(Duration virtual_time, std::chrono::steady_clock::duration wall) {
  const double wall_s = std::chrono::duration<double>(wall).count();
  std::fprintf(stderr, "\nnetlamp-sim: stopped after %.3f s of virtual time in %.3f s (%.1fx real time)\n",
               to_seconds(virtual_time), wall_s, wall_s > 0 ? to_seconds(virtual_time) / wall_s : 0.0);
}

}  // namespace

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int run(const RunContext& ctx, std::vector<std::unique_ptr<Attachment>>& attachments) {
  Clock& clock = ctx.board.clock();
  const Duration start = clock.now();
  const auto wall_start = std::chrono::steady_clock::now();
  const double speed = ctx.options.speed;
  int status = kExitOk;
  while (g_stop == 0) {
    const Duration elapsed = clock.now() - start;
    Duration slice = kSlice;
    if (ctx.options.duration) {
      if (elapsed >= *ctx.options.duration) break;
      slice = std::min(slice, *ctx.options.duration - elapsed);
    }
    ctx.backend.run_for(slice);
    for (auto& a : attachments) a->tick(clock.now());
    if (ctx.backend.halted()) {
      report_halt(ctx.backend.halt(), clock.now() - start);
      status = kExitHalt;
      break;
    }
    if (speed > 0) {
      const double wall_due = to_seconds(clock.now() - start) / speed;
      std::this_thread::sleep_until(wall_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                     std::chrono::duration<double>(wall_due)));
    }
  }
  for (auto& a : attachments) a->stop();
  if (status == kExitOk) report_summary(clock.now() - start, std::chrono::steady_clock::now() - wall_start);
  return status;
}

}  // namespace sim::app

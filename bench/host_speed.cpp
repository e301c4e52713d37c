// netlamp-bench-host: how fast the host back end runs the firmware, with and without its
// fast-forward of wait loops, and what one lockstep hand-over between the threads costs.
//
// Runs the firmware's main on the board with the module and the panel attached for the bring-up
// (about 18 s of virtual time) and reports virtual seconds per wall second, register accesses
// and the share of cycles skipped.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal_port.h"
#include "sim/backend/host/host_backend.h"
#include "sim/board/virtual_board.h"

namespace {

using Wall = std::chrono::steady_clock;

double wall_seconds(Wall::time_point since) { return std::chrono::duration<double>(Wall::now() - since).count(); }

void bring_up(double virtual_s, bool fast_forward) {
  sim::VirtualBoard board;
  sim::HostBackend cpu(board);
  cpu.set_fast_forward(fast_forward);
  const auto start = Wall::now();
  const auto slices = static_cast<int>(virtual_s * 100);
  for (int i = 0; i < slices && !cpu.halted(); ++i) {
    cpu.run_for(sim::milliseconds(10));
    if (i % 100 == 99 && isatty(2))
      std::fprintf(stderr, "\r  fast-forward %s: %d s of virtual time", fast_forward ? "on " : "off", (i + 1) / 100);
  }
  const double wall = wall_seconds(start);
  const double virt = sim::to_seconds(board.clock().now());
  if (isatty(2)) std::fprintf(stderr, "\r%60s\r", "");
  std::printf("fast-forward %-3s  %6.2f s virtual in %6.3f s wall: %7.1f x real time, %5.1f M register accesses, "
              "%4.1f %% of cycles skipped%s\n",
              fast_forward ? "on" : "off", virt, wall, virt / wall, static_cast<double>(board.bus().accesses()) / 1e6,
              100.0 * static_cast<double>(cpu.skipped_cycles()) / static_cast<double>(board.clock().cycles()),
              cpu.halted() ? " (halted!)" : "");
}

// Round trips caller -> firmware -> caller, each a run_for of one microsecond.
void hand_overs(int n) {
  sim::Board board;
  sim::HostBackend cpu(board, [] {
    for (;;) netlamp_port_poll();
  });
  cpu.set_fast_forward(false);
  const auto start = Wall::now();
  for (int i = 0; i < n; ++i) cpu.run_for(sim::microseconds(1));
  std::printf("lockstep hand-over: %.1f us per run_for round trip (%d runs)\n", wall_seconds(start) * 1e6 / n, n);
}

}  // namespace

int main(int argc, char** argv) {
  double virtual_s = 20.0;
  if (argc == 3 && std::strcmp(argv[1], "--bring-up") == 0 && std::atof(argv[2]) > 0) {
    virtual_s = std::atof(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr,
                 "usage: netlamp-bench-host [--bring-up SECONDS]\n"
                 "  --bring-up SECONDS  virtual time to run the firmware from reset (default 20)\n");
    return 2;
  }
  std::printf("netlamp-bench-host: the firmware's main on the host back end, %.0f s from reset\n", virtual_s);
  bring_up(virtual_s, true);
  bring_up(virtual_s, false);
  hand_overs(20000);
  return 0;
}

// netlamp-bench-host: how fast the host back end runs the firmware, with and without its
// fast-forward of wait loops, and what one lockstep hand-over between the threads costs.
//
// Runs the firmware's main on the board with the module and the panel attached for the bring-up
// (about 18 s of virtual time), then an idle minute (the firmware's 1 s windows on a quiet module
// link), and reports virtual seconds per wall second of each, register accesses and the share of
// cycles skipped; the bring-up again with the fast-forward off, for comparison.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/figure.h"
#include "hal_port.h"
#include "sim/backend/host/host_backend.h"
#include "sim/board/virtual_board.h"

namespace {

using Wall = std::chrono::steady_clock;

double wall_seconds(Wall::time_point since) { return std::chrono::duration<double>(Wall::now() - since).count(); }

struct Speed {
  double bring_up = 0, idle = 0;  // x real time
};

// `virtual_s` from reset, then `idle_s` more, in slices of 10 ms as netlamp-sim runs it.
Speed bring_up(double virtual_s, double idle_s, bool fast_forward) {
  sim::VirtualBoard board;
  sim::HostBackend cpu(board);
  cpu.set_fast_forward(fast_forward);
  const auto run = [&](double seconds, const char* what) {
    const auto start = Wall::now();
    const double from = sim::to_seconds(board.clock().now());
    const auto slices = static_cast<int>(seconds * 100);
    for (int i = 0; i < slices && !cpu.halted(); ++i) {
      cpu.run_for(sim::milliseconds(10));
      if (i % 100 == 99 && isatty(2))
        std::fprintf(stderr, "\r  fast-forward %s, %s: %d s of virtual time", fast_forward ? "on " : "off", what,
                     (i + 1) / 100);
    }
    if (isatty(2)) std::fprintf(stderr, "\r%70s\r", "");
    const double wall = wall_seconds(start);
    const double virt = sim::to_seconds(board.clock().now()) - from;
    std::printf(
        "fast-forward %-3s  %-8s %6.2f s virtual in %6.3f s wall: %7.1f x real time, %5.1f M register "
        "accesses, %4.1f %% of cycles skipped%s\n",
        fast_forward ? "on" : "off", what, virt, wall, virt / wall, static_cast<double>(board.bus().accesses()) / 1e6,
        100.0 * static_cast<double>(cpu.skipped_cycles()) / static_cast<double>(board.clock().cycles()),
        cpu.halted() ? " (halted!)" : "");
    return virt / wall;
  };
  Speed s;
  s.bring_up = run(virtual_s, "bring-up");
  if (idle_s > 0) s.idle = run(idle_s, "idle");
  return s;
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
  double virtual_s = 20.0, idle_s = 60.0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bring-up") == 0 && i + 1 < argc && std::atof(argv[i + 1]) > 0) {
      virtual_s = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc && std::atof(argv[i + 1]) >= 0) {
      idle_s = std::atof(argv[++i]);
    } else {
      ok = false;
    }
  }
  if (!ok) {
    std::fprintf(stderr,
                 "usage: netlamp-bench-host [--bring-up SECONDS] [--idle SECONDS]\n"
                 "  --bring-up SECONDS  virtual time to run the firmware from reset (default 20)\n"
                 "  --idle SECONDS      virtual time run idle after it, timed (default 60)\n");
    return 2;
  }
  std::printf("netlamp-bench-host: the firmware's main on the host back end, %.0f s from reset, then %.0f s idle\n",
              virtual_s, idle_s);
  const Speed on = bring_up(virtual_s, idle_s, true);
  bring_up(virtual_s, 0, false);
  hand_overs(20000);
  using bench::Bound;
  bench::figure("host bring-up speed", on.bring_up, "x real time", Bound::kAim, 100);
  if (idle_s > 0) bench::figure("host idle speed", on.idle, "x real time", Bound::kAim, 1000);
  return 0;
}

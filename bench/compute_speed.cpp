// netlamp-bench-compute: how many instructions a wall second the ARM back end executes in code
// that computes (nothing to skip), beside QEMU's Cortex-M0 machine running the same loops.
//
// The loops are tests/arm/fixtures/compute.c: an ALU loop (4 instructions a pass, registers only)
// and a load/store loop (10 a pass, 3 loads and 2 stores to RAM). Each is run kRuns times on the
// ARM back end as netlamp-sim runs it (the wait-loop skipper on; the instructions of skipped
// passes, the image's last loop, are not counted as executed) and, when
// qemu-system-arm is installed, kRuns times on `-M microbit` (the loop timed by the image itself
// through semihosting's clock, so QEMU's start-up is not in the figure). Every run's checksum is
// checked against the host's. Each figure is the median of the runs, with the spread (min-max);
// the aims are checked as ratios to QEMU's median of the same run where QEMU is there, as that
// moves with the machine's speed, and as absolute rates otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arm/fixture_images.h"
#include "bench/figure.h"
#include "e2e/sim_process.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/board.h"

namespace {

namespace fs = std::filesystem;
using Wall = std::chrono::steady_clock;

constexpr int kRuns = 5;

struct Loop {
  const char* name;
  const char* define;
  uint32_t passes_sim, passes_qemu;  // COMPUTE_PASSES of the two builds (images.cmake, compute.c)
  unsigned per_pass;                 // instructions a pass
  double aim_sim;                    // M instructions a wall second, without QEMU to compare with
  double aim_ratio;                  // of QEMU's rate: aim_sim over QEMU's rate on a quiet core here
};

constexpr Loop kLoops[] = {
    {"ALU loop", "COMPUTE_ALU", 25000000u, 600000000u, 4, 500, 0.13},
    {"load/store loop", "COMPUTE_MEM", 5000000u, 100000000u, 10, 250, 0.1},
};

// The checksum compute.c leaves, worked out the same way on the host.
uint32_t expected(const Loop& loop, uint32_t passes) {
  uint32_t w0 = 0x12345678u, w1 = 0x9ABCDEF0u;
  const uint32_t w2 = 0x0F1E2D3Cu;
  if (loop.define == std::string("COMPUTE_ALU")) {
    uint32_t r0 = 0;
    for (uint32_t i = passes; i != 0; --i) r0 = (r0 + i) ^ w0;
    return r0;
  }
  for (uint32_t i = passes; i != 0; --i) {
    const uint32_t r3 = w0 + w1 + i;
    w1 = r3;
    w0 = w2 ^ r3;
  }
  return w0 + w1;
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

// One run on the ARM back end: M instructions a wall second, or nullopt (with the reason printed).
std::optional<double> run_sim(const Loop& loop) {
  sim::Board board;
  sim::ArmBackend cpu(board, sim::test::fixture_elf("compute.c", {loop.define}));
  const Wall::time_point start = Wall::now();
  while (!cpu.halted() && cpu.read_symbol("done") != 1) cpu.run_for(sim::seconds(10));
  const double wall = std::chrono::duration<double>(Wall::now() - start).count();
  const uint32_t got = cpu.read_symbol("result"), want = expected(loop, loop.passes_sim);
  if (cpu.read_symbol("done") != 1 || got != want) {
    std::printf("  %s on netlamp-sim: checksum 0x%08X, expected 0x%08X%s%s\n", loop.name, got, want,
                cpu.halted() ? "; halted: " : "", cpu.halted() ? cpu.halt().text.c_str() : "");
    return std::nullopt;
  }
  return (cpu.instructions() - cpu.skipped_instructions()) / wall / 1e6;
}

// qemu-system-arm on PATH, or "".
std::string find_qemu() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t from = 0; from <= dirs.size();) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    const fs::path p = fs::path(dirs.substr(from, to - from)) / "qemu-system-arm";
    if (!dirs.substr(from, to - from).empty() && fs::exists(p)) return p.string();
    from = to + 1;
  }
  return {};
}

class Qemu : public sim::e2e::ChildProcess {
 public:
  Qemu(const std::string& qemu, const std::string& image, const fs::path& out) {
    spawn({qemu, "-M", "microbit", "-nographic", "-monitor", "none", "-serial", "none", "-semihosting-config",
           "enable=on,target=native", "-kernel", image},
          out, {});
  }
};

// One run on QEMU: M instructions a wall second over the loop, or nullopt (with the reason printed).
std::optional<double> run_qemu(const std::string& qemu, const Loop& loop) {
  const std::string image = sim::test::fixture_elf("compute.c", {loop.define, "qemu"});
  const fs::path out = fs::temp_directory_path() / ("netlamp-bench-qemu-" + std::to_string(getpid()) + ".txt");
  std::optional<int> status;
  {
    Qemu q(qemu, image, out);
    if (!q.started()) {
      std::printf("  %s on QEMU: %s\n", loop.name, q.error().c_str());
      return std::nullopt;
    }
    status = q.wait_exit(std::chrono::seconds(60));
  }
  const std::string text = sim::e2e::read_text(out);
  fs::remove(out);
  unsigned got = 0, cs = 0;
  if (status != 0 || std::sscanf(text.c_str(), "result %8x %8x", &got, &cs) != 2 ||
      got != expected(loop, loop.passes_qemu) || cs == 0) {
    std::printf("  %s on QEMU: exit %d, said \"%s\"; expected checksum 0x%08X and the loop's centiseconds\n", loop.name,
                status.value_or(-1), text.c_str(), expected(loop, loop.passes_qemu));
    return std::nullopt;
  }
  return double(loop.passes_qemu) * loop.per_pass / (cs / 100.0) / 1e6;
}

}  // namespace

int main() {
  const std::string qemu = find_qemu();
  if (qemu.empty()) std::printf("qemu-system-arm not found: netlamp-sim's rates only (tools/setup installs it)\n");
  bool ok = true;  // every run finished with the right checksum (a missed aim shows as MISSED)
  for (const Loop& loop : kLoops) {
    std::vector<double> sim_rates, qemu_rates;
    for (int i = 0; i < kRuns; ++i) {
      try {
        if (const auto r = run_sim(loop)) sim_rates.push_back(*r);
        if (!qemu.empty())
          if (const auto r = run_qemu(qemu, loop)) qemu_rates.push_back(*r);
      } catch (const std::exception& e) {
        std::printf("  %s: %s\n", loop.name, e.what());
      }
      std::printf("  %s, run %d of %d: netlamp-sim %.0f M/s%s\n", loop.name, i + 1, kRuns,
                  sim_rates.empty() ? 0.0 : sim_rates.back(),
                  qemu_rates.empty() ? "" : (", QEMU " + std::to_string(int(qemu_rates.back())) + " M/s").c_str());
      std::fflush(stdout);
    }
    if (sim_rates.size() != kRuns || (!qemu.empty() && qemu_rates.size() != kRuns)) {
      std::printf("%s: a run failed (above)\n", loop.name);
      ok = false;
      continue;
    }
    const Spread s = spread(sim_rates);
    std::printf("%s on netlamp-sim: median %.0f M instructions a wall second (%.0f-%.0f over %d runs)\n", loop.name,
                s.median, s.min, s.max, kRuns);
    const std::string name = std::string("ARM ") + loop.name;
    if (qemu.empty()) {
      bench::figure(name.c_str(), s.median, "M instr/s", bench::Bound::kAim, loop.aim_sim, 0);
      continue;
    }
    const Spread q = spread(qemu_rates);
    std::printf("%s on QEMU -M microbit: median %.0f M instructions a wall second (%.0f-%.0f)\n", loop.name, q.median,
                q.min, q.max);
    bench::reported(name.c_str(), s.median, "M instr/s", 0);
    bench::reported((std::string("QEMU ") + loop.name).c_str(), q.median, "M instr/s", 0);
    bench::figure((name + " / QEMU").c_str(), s.median / q.median, "ratio", bench::Bound::kAim, loop.aim_ratio, 3);
  }
  return ok ? 0 : 1;
}

// netlamp-bench-soak: netlamp-sim's board models under the soak's traffic for many requests, and
// what that costs in resident memory. Runs the ARM image in-process with the soak's request mix
// (tests/common/soak_driver.h), and reports VmRSS and VmHWM (from /proc/self/status) after the
// bring-up and every --every requests, the growth per request, the answer rate and the speed.
// With --hours it runs for that much wall time instead of a count of requests (make soak), and
// with --burst N, N clients connect and ask at once after every --every requests.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/figure.h"
#include "common/soak_driver.h"

namespace {

using Wall = std::chrono::steady_clock;

// A field of /proc/self/status in kB, or -1.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

struct Args {
  std::string image = sim::test::image_path();
  int requests = 2000;
  int every = 250;
  double max_gap_s = 150;
  uint32_t seed = 1;
  double hours = 0;  // 0: --requests decides
  int burst = 0;
  bool ok = true;
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--image") == 0 && has_value) a.image = argv[++i];
    else if (std::strcmp(argv[i], "--requests") == 0 && has_value) a.requests = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--every") == 0 && has_value) a.every = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--max-gap") == 0 && has_value) a.max_gap_s = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--seed") == 0 && has_value) a.seed = static_cast<uint32_t>(std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--hours") == 0 && has_value) a.hours = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--burst") == 0 && has_value) a.burst = std::atoi(argv[++i]);
    else a.ok = false;
  }
  if (a.requests < 1 || a.every < 1 || a.max_gap_s < 1 || !(a.hours >= 0 && a.hours <= 1000) || a.burst < 0 ||
      a.burst > 16)
    a.ok = false;
  if (!a.ok)
    std::fprintf(stderr,
                 "usage: netlamp-bench-soak [--image PATH] [--requests N] [--every K] [--max-gap SECONDS] [--seed S]\n"
                 "                          [--hours H] [--burst N]\n"
                 "  --image PATH       firmware ELF (default build/arm/netlamp.elf; build the arm preset first)\n"
                 "  --requests N       requests to send, each when the firmware is idle (default 2000)\n"
                 "  --every K          report memory every K requests (default 250)\n"
                 "  --max-gap SECONDS  longest idle gap between requests, in virtual time (default 150, at least 1)\n"
                 "  --seed S           traffic seed (default 1)\n"
                 "  --hours H          run for H hours of wall time (0 to 1000, e.g. 0.5) instead of --requests\n"
                 "  --burst N          after every K requests, N clients (up to 16) connect and ask at once\n");
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  if (!args.ok) return 2;
  try {
    const long rss_start = status_kb("VmRSS");
    soak::Driver d(args.image, args.seed);
    const auto start = Wall::now();
    const auto wall_end =
        start + std::chrono::duration_cast<Wall::duration>(std::chrono::duration<double>(args.hours * 3600));
    if (!d.bring_up()) {
      std::fprintf(stderr, "netlamp-bench-soak: %s\n", d.figures().failures.at(0).c_str());
      return 1;
    }
    const long rss0 = status_kb("VmRSS"), hwm0 = status_kb("VmHWM");
    std::printf("after bring-up: VmRSS %ld kB, VmHWM %ld kB\n", rss0, hwm0);
    std::printf("%9s %9s %9s %12s %10s %10s %8s %11s\n", "requests", "right", "virtual_h", "wall_s", "VmRSS_kB",
                "VmHWM_kB", "kB/req", "burst_ans");
    const bool timed = args.hours > 0;
    for (int sent = args.every; timed ? Wall::now() < wall_end : sent <= args.requests; sent += args.every) {
      d.run(sent, sim::Duration(static_cast<uint64_t>(args.max_gap_s * 1e12)));
      if (args.burst > 0) d.burst(args.burst, sim::seconds(60));
      const soak::Figures& f = d.figures();
      const long rss = status_kb("VmRSS"), hwm = status_kb("VmHWM");
      std::printf("%9d %9d %9.2f %12.1f %10ld %10ld %8.2f %5d/%-5d\n", f.requests, f.answered_right,
                  sim::to_seconds(f.virtual_time) / 3600, std::chrono::duration<double>(Wall::now() - start).count(),
                  rss, hwm, static_cast<double>(rss - rss0) / f.requests, f.burst_answered, f.burst_clients);
      std::fflush(stdout);
      if (d.cpu().halted()) break;
    }
    const soak::Figures& f = d.figures();
    const long rss_end = status_kb("VmRSS");
    std::printf("idle-paced requests answered right: %d of %d sent; longest wait %.3f s of virtual time\n",
                f.answered_right, f.requests, sim::to_seconds(f.longest_wait));
    if (f.burst_clients > 0)
      std::printf(
          "burst clients: %d answered of %d (%d refused a connection, %d answered wrong, %d unanswered); "
          "longest wait %.3f s of virtual time\n",
          f.burst_answered, f.burst_clients, f.burst_refused, f.burst_wrong, f.burst_unanswered,
          sim::to_seconds(f.longest_burst_wait));
    std::printf("resident memory: %ld kB at the start, %ld kB after the bring-up, %ld kB at the end (%+ld kB)\n",
                rss_start, rss0, rss_end, rss_end - rss_start);
    std::printf("answered right: %d of %d (%.1f %%); stack high-water %u B; guest log %s\n", f.answered_right,
                f.requests, 100.0 * f.answered_right / f.requests, d.cpu().stack_high_water(),
                d.board().guest_log().empty() ? "empty" : "NOT empty");
    std::printf("%.2f virtual hours, %d idle gaps (%.0f s); %d connects cut by a window's end and tried again\n",
                sim::to_seconds(f.virtual_time) / 3600, f.idle_gaps, sim::to_seconds(f.idle_time), f.resyncs);
    std::printf("stack: %u B after the bring-up; deepened to", f.stack_after_bring_up);
    for (int k = 0; k < 4; ++k)
      if (f.stack_raised_by[k] != 0)
        std::printf(" %u B by %s", f.stack_raised_by[k], soak::name_of(static_cast<soak::Kind>(k)));
    std::printf("\n");
    for (const std::string& s : f.failures) std::printf("  %s\n", s.c_str());
    const double wall = std::chrono::duration<double>(Wall::now() - start).count();
    bench::figure("soak: requests answered right", f.answered_right, "of requests", bench::Bound::kAim, f.requests, 0);
    bench::reported("soak: resident memory growth", static_cast<double>(status_kb("VmRSS") - rss0), "kB", 0);
    bench::reported("soak: ARM speed, requests and gaps", sim::to_seconds(f.virtual_time) / wall, "x real time");
    // A timed run (make soak) fails when an idle-paced request went unanswered or wrong.
    if (args.hours > 0 && (f.answered_right != f.requests || d.cpu().halted())) {
      std::fprintf(stderr, "netlamp-bench-soak: %d of %d idle-paced requests were not answered right (see above)\n",
                   f.requests - f.answered_right, f.requests);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "netlamp-bench-soak: %s\n", e.what());
    return 1;
  }
  return 0;
}

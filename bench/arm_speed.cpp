// netlamp-bench-arm: how fast the ARM-image back end runs the firmware, how deep its stack goes,
// and how many requests it answers right.
//
// Runs the image on the board with the module and the panel attached: the bring-up (module
// set-up, about 18 s of virtual time), then ten requests, each sent when the firmware is idle,
// then an idle minute (no traffic: the firmware reads the module in 1 s windows), and reports
// virtual seconds per wall second for the bring-up and the idle minute, the stack high-water mark
// after the ten requests and the start-up's fill and text cell, each beside its budget or aim. With --answer-rate it
// goes on with curl-sized and browser-sized requests (a preconnect link opened before each page request, a /favicon.ico
// request on it after the answer), each sent when the firmware is idle at a pseudo-random point of its 1 s window, and
// counts those answered with the exact response and LD2 as asked.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/figure.h"
#include "common/panel_timing.h"
#include "common/http_clients.h"
#include "common/rig.h"
#include "sim/backend/arm/arm_backend.h"

namespace {

using sim::test::chromium_get;
using sim::test::curl_get;
using sim::test::http_response;
using Wall = std::chrono::steady_clock;

double wall_seconds(Wall::time_point since) { return std::chrono::duration<double>(Wall::now() - since).count(); }

struct Args {
  std::string image = sim::test::image_path();
  double bring_up_s = 20.0;
  double idle_s = 60.0;
  int curl = 0, browser = 0;  // --answer-rate: 300 and 100
  bool ok = true;
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc) {
      a.image = argv[++i];
    } else if (std::strcmp(argv[i], "--bring-up") == 0 && i + 1 < argc) {
      a.bring_up_s = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc) {
      a.idle_s = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--answer-rate") == 0) {
      a.curl = 300;
      a.browser = 100;
    } else {
      std::fprintf(stderr,
                   "usage: netlamp-bench-arm [--image PATH] [--bring-up SECONDS] [--idle SECONDS] [--answer-rate]\n"
                   "  --image PATH        firmware ELF (default build/arm/netlamp.elf)\n"
                   "  --bring-up SECONDS  virtual time given to the bring-up before the requests (default 20)\n"
                   "  --idle SECONDS      virtual time run idle after the ten requests, timed (default 60)\n"
                   "  --answer-rate       then 300 curl-sized and 100 browser-sized requests, each sent when the\n"
                   "                      firmware is idle, counted as answered right or not (about 45 min of\n"
                   "                      virtual time)\n");
      a.ok = false;
    }
  }
  return a;
}

const std::string kSummaryEnd = "\r\n================================================\r\n";

// Clients of the module's server, one request at a time, each sent when the firmware is idle.
class Clients {
 public:
  Clients(sim::Board& board, sim::Esp8266& module, sim::ArmBackend& cpu) : board_(board), module_(module), cpu_(cpu) {}

  // Waits until the firmware is idle (its console quiet for 100 ms, the module's line empty),
  // then `phase_ms` more, so the request starts at that point of a window.
  void wait_idle(int phase_ms) {
    size_t seen = board_.console().text().size();
    sim::Duration quiet_since = board_.clock().now();
    cpu_.run_until(
        [&] {
          const size_t n = board_.console().text().size();
          if (n != seen || !module_.tx_idle()) {
            seen = n;
            quiet_since = board_.clock().now();
          }
          return board_.clock().now() - quiet_since >= sim::milliseconds(100);
        },
        sim::seconds(20));
    cpu_.run_for(sim::milliseconds(phase_ms));
  }

  // Sends `request` on `link` and waits for `content`'s response (at most 10 s), then closes the
  // link as a client does after "Connection: close" and waits for the firmware's summary. True
  // when the client got exactly the response and LD2 is as `led` says (unchecked when null).
  bool exchange(int link, const std::string& request, const std::string& content, const bool* led) {
    const size_t from = board_.console().text().size();
    const std::string expected = http_response(content);
    if (link < 0 || !module_.client_send(link, request)) return false;
    cpu_.run_until([&] { return module_.client_received(link).size() >= expected.size(); }, sim::seconds(10));
    const bool right = module_.client_received(link) == expected && (led == nullptr || board_.led().on() == *led);
    module_.client_close(link);
    cpu_.run_until([&] { return board_.console().text().find(kSummaryEnd, from) != std::string::npos; },
                   sim::seconds(5));
    return right;
  }

 private:
  sim::Board& board_;
  sim::Esp8266& module_;
  sim::ArmBackend& cpu_;
};

// Deterministic phases, so a run can be repeated.
int next_phase(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return static_cast<int>((seed >> 8) % 1000u);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  if (!args.ok || args.bring_up_s <= 0) return 2;

  std::unique_ptr<sim::test::Rig> rig;
  try {
    rig = std::make_unique<sim::test::Rig>(sim::test::Kind::kArm, /*with_module=*/true, args.image);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "netlamp-bench-arm: %s\n", e.what());
    return 1;
  }
  sim::Board& board = rig->board;
  sim::Esp8266& module = rig->module;
  sim::St7789& panel = rig->panel;
  sim::ArmBackend* const cpu = &rig->arm();
  // Both full-screen fills of the start-up and the text after them, whole: the default log keeps
  // less than two fills.
  panel.set_wire_log_limit(4 * bench::kFullScreenBytes / 2);

  // Bring-up, one virtual second at a time, with progress.
  std::printf("bring-up of %s\n", args.image.c_str());
  const Wall::time_point start = Wall::now();
  double listening_at = -1;
  for (int s = 1; s <= static_cast<int>(args.bring_up_s + 0.5) && !cpu->halted(); ++s) {
    cpu->run_for(sim::seconds(1));
    if (listening_at < 0 && module.server_listening()) listening_at = sim::to_seconds(board.clock().now());
    std::printf("  virtual %3d s   wall %6.2f s   %5.1fx   server %s\n", s, wall_seconds(start),
                sim::to_seconds(board.clock().now()) / wall_seconds(start), module.server_listening() ? "up" : "-");
    std::fflush(stdout);
  }
  const double bring_up_wall = wall_seconds(start);
  const double bring_up_virtual = sim::to_seconds(board.clock().now());
  // Executed ones only: a skipped pass of a wait loop costs no wall time.
  const uint64_t bring_up_instructions = cpu->instructions() - cpu->skipped_instructions();
  // The start-up's fills and first text, while the panel's bounded logs still hold them.
  const auto fill = bench::memory_write(panel, bench::kFullScreenBytes);
  const auto cell = bench::memory_write(panel, bench::kTextCellBytes);

  // Ten requests, for the deepest stack: the response sender's formatting and the status lines.
  Clients clients(board, module, *cpu);
  int served = 0;
  if (!cpu->halted() && module.server_listening()) {
    for (int i = 0; i < 10 && !cpu->halted(); ++i) {
      const bool on = i % 2 == 0;
      clients.wait_idle(0);
      served += clients.exchange(module.connect(), curl_get(on ? "/?effect=1" : "/?effect=2"),
                                 on ? "LED on Nucleo ON" : "LED on Nucleo OFF", &on);
    }
  }
  const uint32_t stack_after_ten = cpu->stack_high_water();

  // The idle minute: no traffic, the firmware's 1 s windows on a quiet module link.
  std::printf("idle %.0f s\n", args.idle_s);
  std::fflush(stdout);
  const double idle_from = sim::to_seconds(board.clock().now());
  const Wall::time_point idle_start = Wall::now();
  if (!cpu->halted()) cpu->run_for(sim::Duration(static_cast<int64_t>(args.idle_s * 1e12)));
  const double idle_wall = wall_seconds(idle_start);
  const double idle_virtual = sim::to_seconds(board.clock().now()) - idle_from;

  // The answer rate.
  int curl_right = 0, page_right = 0, favicon_right = 0;
  uint32_t seed = 1;
  const Wall::time_point soak = Wall::now();
  for (int i = 0; i < args.curl + args.browser && !cpu->halted(); ++i) {
    const bool on = i % 2 == 0;
    const char* path = on ? "/?effect=1" : "/?effect=2";
    const char* content = on ? "LED on Nucleo ON" : "LED on Nucleo OFF";
    clients.wait_idle(next_phase(seed));
    if (i < args.curl) {
      curl_right += clients.exchange(module.connect(), curl_get(path), content, &on);
    } else {
      const int preconnect = module.connect();
      page_right += clients.exchange(module.connect(), chromium_get(path), content, &on);
      clients.wait_idle(next_phase(seed));
      favicon_right += clients.exchange(preconnect, chromium_get("/favicon.ico"), "Received invalid ctrl", nullptr);
    }
    if ((i + 1) % 25 == 0) {
      std::printf("  requests %3d   wall %6.1f s   virtual %7.1f s   right: curl %d, page %d, favicon %d\n", i + 1,
                  wall_seconds(soak), sim::to_seconds(board.clock().now()), curl_right, page_right, favicon_right);
      std::fflush(stdout);
    }
  }

  std::printf("\n");
  if (cpu->halted()) std::printf("HALTED: %s\n", cpu->halt().text.c_str());
  std::printf(
      "bring-up: %.2f s virtual in %.2f s wall; module server up at %.2f s virtual; %.1f M instructions executed, "
      "%.1f M per wall second\n",
      bring_up_virtual, bring_up_wall, listening_at, bring_up_instructions / 1e6,
      bring_up_instructions / 1e6 / bring_up_wall);
  std::printf("idle: %.2f s virtual in %.3f s wall\n", idle_virtual, idle_wall);
  std::printf("requests: %d of 10 answered right\n", served);
  if (fill) {
    std::printf(
        "full-screen fill: %.1f ms from RAMWR to its last pixel (wire limit %.1f ms at 4 MHz); %zu data blocks, "
        "the wire idle %.2f us between two, the first %.1f us after RAMWR\n",
        fill->ms, fill->wire_ms, fill->blocks, fill->idle_us, fill->lead_us);
  } else {
    std::printf("full-screen fill: none seen\n");
  }
  if (cell) {
    std::printf(
        "text cell: %.1f us from RAMWR to its last pixel (wire %.1f us); %zu data blocks, the wire idle %.2f us "
        "between two\n",
        cell->ms * 1000.0, cell->wire_ms * 1000.0, cell->blocks, cell->idle_us);
  }
  using bench::Bound;
  bench::figure("ARM bring-up speed", bring_up_virtual / bring_up_wall, "x real time", Bound::kAim, 50);
  bench::figure("ARM idle speed", idle_virtual / idle_wall, "x real time", Bound::kAim, 500);
  bench::figure("stack after bring-up + 10 requests", stack_after_ten, "bytes", Bound::kBudget, 420, 0);
  bench::figure("full-screen fill", fill ? fill->ms : 1e9, "ms virtual", Bound::kBudget, bench::kFillBudgetMs);
  bench::figure("text cell", cell ? cell->ms * 1000.0 : 1e9, "us virtual", Bound::kBudget, bench::kTextCellBudgetUs);
  bench::figure("requests answered right", served, "of 10", Bound::kAim, 10, 0);
  if (args.curl + args.browser > 0) {
    std::printf("answer rate: curl-sized %d of %d (%.1f %%), browser pages %d of %d (%.1f %%), favicons %d of %d\n",
                curl_right, args.curl, 100.0 * curl_right / std::max(args.curl, 1), page_right, args.browser,
                100.0 * page_right / std::max(args.browser, 1), favicon_right, args.browser);
    std::printf("             module link overflows: %s\n",
                cpu->image().symbol("wifi_rx_ring") ? std::to_string(cpu->read_symbol("wifi_rx_ring")).c_str()
                                                    : "(no ring in this image)");
  }
  std::printf("run: %.2f s virtual, %llu exceptions taken, guest log %s\n", sim::to_seconds(board.clock().now()),
              static_cast<unsigned long long>(cpu->exceptions_taken()),
              board.guest_log().empty() ? "empty" : board.guest_log().text().c_str());
  return cpu->halted() ? 1 : 0;
}

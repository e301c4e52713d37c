// netlamp-bench-arm: how fast the ARM-image back end runs the firmware, and how deep its stack goes.
//
// Runs the image on the board with the module and the panel attached: the bring-up (module
// set-up, about 18 s of virtual time), then one browser request answered, and reports virtual
// seconds per wall second for the bring-up and the stack high-water mark of the whole run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/panel_timing.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/board.h"
#include "sim/devices/esp8266.h"
#include "sim/devices/st7789.h"

namespace {

using Wall = std::chrono::steady_clock;

double wall_seconds(Wall::time_point since) { return std::chrono::duration<double>(Wall::now() - since).count(); }

struct Args {
  std::string image = NETLAMP_SOURCE_DIR "/build/arm/netlamp.elf";
  double bring_up_s = 20.0;
  bool ok = true;
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc) {
      a.image = argv[++i];
    } else if (std::strcmp(argv[i], "--bring-up") == 0 && i + 1 < argc) {
      a.bring_up_s = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: netlamp-bench-arm [--image PATH] [--bring-up SECONDS]\n"
                   "  --image PATH        firmware ELF (default build/arm/netlamp.elf)\n"
                   "  --bring-up SECONDS  virtual time given to the bring-up before the request (default 20)\n");
      a.ok = false;
    }
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  if (!args.ok || args.bring_up_s <= 0) return 2;

  sim::Board board;
  sim::Esp8266 module(board.clock(), &board.usart1());
  board.attach_module(&module);
  sim::St7789 panel(board.clock(), board.guest_log());
  board.attach_display(&panel);
  std::unique_ptr<sim::ArmBackend> cpu;
  try {
    cpu = std::make_unique<sim::ArmBackend>(board, args.image);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "netlamp-bench-arm: %s\n", e.what());
    return 1;
  }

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
  const uint64_t bring_up_instructions = cpu->instructions();

  // One request, for the deepest stack: the response sender's formatting and the status lines.
  std::string served;
  if (!cpu->halted() && module.server_listening()) {
    const int link = module.connect();
    module.client_send(link, "GET /?effect=1 HTTP/1.1\r\n\r\n");
    cpu->run_until([&] { return module.client_received(link).find("LED on Nucleo ON") != std::string::npos; },
                   sim::seconds(10));
    cpu->run_for(sim::seconds(3));  // the second 2000 ms window and the summary after it
    served = module.client_received(link);
  }

  std::printf("\n");
  if (cpu->halted()) std::printf("HALTED: %s\n", cpu->halt().text.c_str());
  std::printf("bring-up: %.2f s virtual in %.2f s wall: %.1f virtual seconds per wall second (aim: at least 10)\n",
              bring_up_virtual, bring_up_wall, bring_up_virtual / bring_up_wall);
  std::printf("          module server up at %.2f s virtual; %.1f M instructions, %.1f M per wall second\n",
              listening_at, bring_up_instructions / 1e6, bring_up_instructions / 1e6 / bring_up_wall);
  std::printf("request:  %s (%zu bytes back to the client)\n",
              served.find("200 OK") != std::string::npos ? "answered" : "NOT answered", served.size());
  if (const auto fill = bench::memory_write(panel, bench::kFullScreenBytes)) {
    std::printf("full-screen fill: %.1f ms from RAMWR to its last pixel (budget 313.3 ms; wire limit %.1f ms at 4 MHz);"
                " %zu data blocks, the wire idle %.2f us between two, the first %.1f us after RAMWR\n",
                fill->ms, fill->wire_ms, fill->blocks, fill->idle_us, fill->lead_us);
  } else {
    std::printf("full-screen fill: none seen\n");
  }
  if (const auto cell = bench::memory_write(panel, bench::kTextCellBytes)) {
    std::printf("text cell: %.1f us from RAMWR to its last pixel (wire %.1f us); %zu data blocks, the wire idle %.2f us "
                "between two\n",
                cell->ms * 1000.0, cell->wire_ms * 1000.0, cell->blocks, cell->idle_us);
  }
  std::printf("stack high-water mark: %u bytes (reserve 1024, aim under 512)\n", cpu->stack_high_water());
  std::printf("run: %.2f s virtual, %llu exceptions taken, guest log %s\n", sim::to_seconds(board.clock().now()),
              static_cast<unsigned long long>(cpu->exceptions_taken()),
              board.guest_log().empty() ? "empty" : board.guest_log().text().c_str());
  return cpu->halted() ? 1 : 0;
}

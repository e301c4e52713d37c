// netlamp-sim: the netlamp firmware on the virtual board, for users without a NUCLEO-L053R8.
#include <cstdio>

#include "sim/app/attachment.h"
#include "sim/app/backends.h"
#include "sim/app/checks.h"
#include "sim/app/options.h"
#include "sim/app/output_file.h"
#include "sim/app/runner.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/virtual_board.h"
#include "sim/gdb/debug_session.h"

int main(int argc, char** argv) {
  using namespace sim::app;
  // First, so that a stop signal at any moment after start-up ends the run cleanly, and a closed
  // standard output (--help | head) is a write error rather than a kill.
  install_stop_signals();
  const ParseResult parsed = parse_options(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "netlamp-sim: %s\n", parsed.error.c_str());
    return kExitUsage;
  }
  if (parsed.options.help || parsed.options.version) {
    const std::string text = parsed.options.help ? help_text() : version_text();
    OutputFile out = OutputFile::standard_output();
    out.write(text);
    if (out.flush()) return kExitOk;
    std::fprintf(stderr, "netlamp-sim: %s\n", out.error().c_str());
    return kExitOutput;
  }
  sim::VirtualBoard board;
  board.rcc().fail_hsi(parsed.options.fail_hsi);
  board.rcc().fail_clock_switch(parsed.options.fail_clock_switch);
  std::string error;
  std::unique_ptr<sim::Backend> backend = make_backend(parsed.options, board, error);
  if (backend == nullptr) {
    std::fprintf(stderr, "netlamp-sim: %s\n", error.c_str());
    return kExitUsage;
  }
  const RunContext ctx{parsed.options, board, *backend, &board.module(), &board.panel()};
  RunChecks checks = make_checks(ctx, error);
  if (!error.empty()) {
    std::fprintf(stderr, "netlamp-sim: %s\n", error.c_str());
    return kExitUsage;
  }
  std::vector<std::unique_ptr<Attachment>> attachments = make_attachments(ctx, error);
  if (!error.empty()) {
    std::fprintf(stderr, "netlamp-sim: %s\n", error.c_str());
    return kExitUsage;
  }
  std::unique_ptr<sim::gdb::DebugSession> debugger;
  if (parsed.options.gdb_port) {
    // Options refuse --gdb with --native, so the back end runs the image.
    auto& arm = static_cast<sim::ArmBackend&>(*backend);
    debugger = std::make_unique<sim::gdb::DebugSession>(arm.debugger(), *parsed.options.gdb_port, error);
    if (!error.empty()) {
      std::fprintf(stderr, "netlamp-sim: %s\n", error.c_str());
      return kExitUsage;
    }
    std::fprintf(stderr,
                 "netlamp-sim: GDB server at 127.0.0.1:%d; the core is held at the reset vector until a debugger "
                 "attaches:\n  gdb-multiarch %s -ex 'target extended-remote 127.0.0.1:%d'\n"
                 "netlamp-sim:   (after 'monitor reset halt', 'flushregs' shows the reset state; the tree's\n"
                 "netlamp-sim:   sim/gdb/netlamp.gdb does it for you: -x sim/gdb/netlamp.gdb; docs/debugging.md)\n",
                 debugger->port(), arm.image().path().c_str(), debugger->port());
  }
  checks.attach(attachments);
  return run(ctx, attachments, debugger.get(), checks.watchers);
}

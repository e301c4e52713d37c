// netlamp-sim: the netlamp firmware on the virtual board, for users without a NUCLEO-L053R8.
#include <cstdio>

#include "sim/app/attachment.h"
#include "sim/app/backends.h"
#include "sim/app/options.h"
#include "sim/app/runner.h"
#include "sim/board/virtual_board.h"

int main(int argc, char** argv) {
  using namespace sim::app;
  const ParseResult parsed = parse_options(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "netlamp-sim: %s\n", parsed.error.c_str());
    return kExitUsage;
  }
  if (parsed.options.help) {
    std::fputs(help_text().c_str(), stdout);
    return kExitOk;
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
  std::vector<std::unique_ptr<Attachment>> attachments = make_attachments(ctx, error);
  if (!error.empty()) {
    std::fprintf(stderr, "netlamp-sim: %s\n", error.c_str());
    return kExitUsage;
  }
  install_stop_signals();
  return run(ctx, attachments);
}

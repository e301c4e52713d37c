// The pin trace of netlamp-sim.
#include "sim/app/pin_trace.h"

#include <cstdio>

namespace sim::app {

PinTrace::PinTrace(const RunContext& ctx, const std::string& path, trace::PinSet pins, std::string& error)
    : path_(path), file_(path, "the trace file '" + path + "' (--trace)") {
  if (!file_.ok()) {
    error = file_.error();
    return;
  }
  tracer_ = std::make_unique<trace::PinTracer>(
      ctx.board.clock(),
      [this](std::string_view text) {
        file_.write(text);
        return file_.ok();
      },
      pins);
  tracer_->attach(ctx.board);
  if (ctx.module != nullptr) tracer_->attach(*ctx.module);
}

// The file lags the run by at most a slice (10 ms of virtual time) and the tracer's window.
void PinTrace::tick(Duration) {
  tracer_->flush();
  file_.flush();
  check();
}

void PinTrace::stop() {
  tracer_->finish();
  file_.close();
  check();
  if (file_.ok())
    std::fprintf(stderr, "netlamp-sim: pin trace written to %s (%llu bytes)\n", path_.c_str(),
                 static_cast<unsigned long long>(tracer_->bytes_written()));
}

void PinTrace::check() {
  if (!file_.ok()) fail(file_.error());
}

}  // namespace sim::app

// --trace FILE: the board's pins as a VCD, written while netlamp-sim runs (--trace-pins: which).
#pragma once

#include <memory>
#include <string>

#include "sim/app/attachment.h"
#include "sim/app/output_file.h"
#include "sim/trace/pin_tracer.h"

namespace sim::app {

class PinTrace : public Attachment {
 public:
  // Opens the file and taps the board (and the module, when there is one). On a file that cannot
  // be opened sets `error`.
  PinTrace(const RunContext& ctx, const std::string& path, trace::PinSet pins, std::string& error);

  void tick(Duration now) override;
  void stop() override;

 private:
  void check();

  std::string path_;
  OutputFile file_;
  std::unique_ptr<trace::PinTracer> tracer_;
};

}  // namespace sim::app

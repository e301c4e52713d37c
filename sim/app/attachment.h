// Something netlamp-sim attaches to the running board: the console echo, the TCP bridge, the
// guest-error echo, the screenshot and the web view. Each gets the board as it is built and a
// tick after every slice of virtual time, on the main thread while the firmware is paused.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/backend.h"
#include "sim/app/options.h"
#include "sim/devices/esp8266.h"
#include "sim/devices/st7789.h"

namespace sim::app {

class BoardControls;

class Attachment {
 public:
  virtual ~Attachment() = default;
  // After each slice; `now` is the board's virtual time.
  virtual void tick(Duration /*now*/) {}
  // Instead of tick() while a debugger holds the core (--gdb) or the board controls pause it:
  // virtual time stands still and the board's clients wait; a view may show the hold.
  virtual void held(Duration /*now*/) {}
  // Once when the run ends, whatever ended it (duration, interrupt, halt).
  virtual void stop() {}
  // Whether the attachment is in an exchange with the outside that wants to be served every
  // kSlice (a client connection of the bridge); while none is, an unpaced run takes longer slices.
  virtual bool busy() const { return false; }
  // The controls a user drives the board with through this attachment (the dashboard's), which
  // the run loop applies between slices; nullptr for most.
  virtual BoardControls* controls() { return nullptr; }

  // What went wrong with the attachment's output (a file that cannot be written), saying what
  // failed and what to do; empty while all is well. The run stops at the first one (exit 4).
  const std::string& failure() const { return failure_; }

 protected:
  void fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

 private:
  std::string failure_;
};

// What an attachment may reach.
struct RunContext {
  const Options& options;
  Board& board;
  Backend& backend;
  Esp8266* module = nullptr;      // the WiFi module on USART1, when one is attached
  const St7789* panel = nullptr;  // the display on SPI1, when one is attached
};

// The attachments the options ask for. On a problem (a file that cannot be opened, a port in
// use) returns an empty list and sets `error` to what went wrong and what to do.
std::vector<std::unique_ptr<Attachment>> make_attachments(const RunContext& ctx, std::string& error);

}  // namespace sim::app

// netlamp-sim's --gdb PORT: a GDB server on 127.0.0.1 for the ARM-image back end, one client at
// a time, served between slices of virtual time on the run loop's thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "sim/core/debug_backend.h"
#include "sim/gdb/server.h"

namespace sim::gdb {

// The run loop asks before each slice whether the core may run it; while a debugger holds it,
// no slice runs and virtual time stands still. The core starts held, waiting for the first
// client. A client that detaches or disconnects leaves the board running (its breakpoints and
// watchpoints gone); the next one to connect holds it again. While a client is attached, a
// firmware halt (fault, endless masked loop) is reported to it as a stop with a signal that
// fits, and the run goes on so the client can look at it.
class DebugSession {
 public:
  // Listens on 127.0.0.1:port (0: a free port, see port()); on failure `error` says why.
  DebugSession(DebugBackend& backend, int port, std::string& error);
  ~DebugSession();
  DebugSession(const DebugSession&) = delete;
  DebugSession& operator=(const DebugSession&) = delete;

  int port() const { return port_; }
  // Before a slice: serves the client; true when the core may run the slice. While the core is
  // held, first waits up to `wait` of wall time for the client to say something.
  bool may_run(std::chrono::milliseconds wait);
  // After a slice: a breakpoint, a watchpoint or a firmware halt goes to the client.
  void after_slice();
  bool attached() const { return client_ >= 0; }
  bool held() const;
  // A client attached that will be told about a halt: the run does not end with it.
  bool takes_halts() const { return attached(); }
  bool kill_requested() const { return kill_; }

  // The signal and text a halt of the firmware is reported with.
  static Stop stop_for(const Halt& halt);

 private:
  class ArmTarget;

  void accept_client(std::chrono::milliseconds wait);
  void read_client(std::chrono::milliseconds wait);
  void step();
  void flush();
  void drop_client(const char* why);
  Stop stop_for_debug() const;

  DebugBackend& backend_;
  std::unique_ptr<ArmTarget> target_;
  std::unique_ptr<Server> server_;
  int listen_ = -1;
  int client_ = -1;
  int port_ = 0;
  bool waiting_for_first_ = true;  // the board starts held until a debugger comes
  bool running_ = false;           // the client let the core run (the state the back end knows)
  bool kill_ = false;
};

}  // namespace sim::gdb

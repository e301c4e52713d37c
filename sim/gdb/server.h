// GDB remote serial protocol, the command layer: one client's packets against a Target, all-stop,
// one thread. No sockets: the owner passes the client's bytes in, sends what comes out, and runs
// or steps the core when run_state() asks for it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/gdb/packet.h"
#include "sim/gdb/target.h"

namespace sim::gdb {

// GDB's signal numbers (include/gdb/signals.h), as stop replies carry them.
constexpr int kSigInt = 2;
constexpr int kSigIll = 4;
constexpr int kSigTrap = 5;
constexpr int kSigAbrt = 6;
constexpr int kSigBus = 10;
constexpr int kSigSegv = 11;

struct Stop {
  enum class Cause { kSignal, kBreakpoint, kWatchpoint };
  int signal = kSigTrap;
  Cause cause = Cause::kSignal;
  uint32_t addr = 0;                            // the breakpoint, or the watched address
  std::string message;                          // shown in the client's console before the stop (a line, without "\n")
  Target::Watch watch = Target::Watch::kWrite;  // what the watchpoint stopped on
};

class Server {
 public:
  enum class RunState { kHeld, kRunning, kStepping };

  explicit Server(Target& target);

  // The client's bytes.
  void receive(std::string_view bytes);
  // What to send the client, taken once.
  std::string take_output();

  RunState run_state() const { return run_state_; }
  // The core stopped while running or stepping: the stop reply goes out and it is held.
  void report_stop(const Stop& stop);
  bool detached() const { return detached_; }
  bool kill_requested() const { return kill_; }
  bool ack_mode() const { return ack_mode_; }

  // The reply to a stop, e.g. "T05swbreak:;thread:1;".
  static std::string stop_reply(const Stop& stop, bool hardware_breakpoint = false);
  // The target description (qXfer:features:read:target.xml).
  static const std::string& target_xml();

 private:
  void on_packet(std::string_view packet);
  // The reply payload, or nullopt when the packet gets none now (resume, kill).
  std::optional<std::string> handle(std::string_view packet);
  std::string query(std::string_view packet);
  std::string read_registers();
  std::string write_registers(std::string_view hex);
  std::string read_register(std::string_view args);
  std::string write_register(std::string_view args);
  std::string read_memory(std::string_view args);
  std::string write_memory(std::string_view args, bool binary);
  std::string point(std::string_view packet);
  std::optional<std::string> resume(char action);
  std::optional<std::string> v_cont(std::string_view actions);
  std::string monitor(std::string_view hex);
  std::string features(std::string_view args);
  std::string xfer(const std::string& object, std::string_view range);
  std::string memory_map_xml();
  std::string flash(std::string_view args);
  void reset_core();
  void send(std::string_view payload);
  void console(std::string_view text);

  Target& target_;
  PacketReader reader_;
  std::string out_;
  std::string last_sent_;  // the last packet framed, sent again on '-'
  bool ack_mode_ = true;
  RunState run_state_ = RunState::kHeld;
  Stop last_stop_;
  bool detached_ = false;
  bool kill_ = false;
  bool extended_ = false;  // '!': kill and run reset the board instead of ending netlamp-sim
  std::vector<Target::Region> flash_regions_;
  std::map<uint32_t, bool> breakpoints_;  // address -> inserted as a hardware breakpoint (Z1)
};

}  // namespace sim::gdb

// netlamp-sim's command line: the options, their parsing and the --help text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/core/time.h"
#include "sim/trace/pins.h"

namespace sim::app {

struct Options {
  enum class Cpu { kNative, kImage };
  // What a guest error (an access the chip would not accept) does: shown on standard error, or
  // also halts the firmware at the first one.
  enum class GuestErrors { kShow, kFatal };
  Cpu cpu = Cpu::kImage;
  std::string image_path;  // empty: the build's image, NETLAMP_IMAGE (build/arm/netlamp.elf unless configured)
  double speed = 1.0;      // virtual seconds per wall second; 0 runs unpaced ("max")
  std::optional<Duration> duration;
  std::string console_path;
  int http_port = 8080;         // the module's TCP server on 127.0.0.1; 0 picks a free port
  int web_port = 0;             // the live dashboard on 127.0.0.1; 0: none
  std::string screenshot_path;  // the panel as PNG when the run stops; empty: none
  std::string trace_path;       // the pins as VCD while the run goes; empty: none
  trace::PinSet trace_pins = trace::all_pins();
  std::optional<int> gdb_port;  // a GDB server on 127.0.0.1 (ARM image only); 0 picks a free port
  GuestErrors guest_errors = GuestErrors::kShow;
  // Fault injection (--fault): the board's RCC model fails as named.
  bool fail_hsi = false;                    // HSI16 never becomes ready
  bool fail_clock_switch = false;           // the system clock switch never completes
  std::string scenario_path;                // --scenario: steps to play; empty: none
  std::string report_path;                  // --report: the JSON report when the run ends; empty: none
  std::vector<std::string> expect_console;  // --expect-console: texts the console must carry
  std::vector<std::string> fail_console;    // --fail-console: texts it must not carry
  bool help = false;
  bool version = false;
};

// Pacing limits of --speed (besides 'max'): slower than a thousandth of real time is no use to
// watch, and a million times faster is more than either back end can run.
constexpr double kMinSpeed = 1e-3;
constexpr double kMaxSpeed = 1e6;
// Longest --duration, in seconds of virtual time (about 11.6 days).
constexpr double kMaxDurationSeconds = 1e6;

// One option: adding an option is one row in the table (options.cpp) and a field above.
struct OptionSpec {
  const char* name;             // "--speed"
  const char* value = nullptr;  // name of its value for --help ("X"), or nullptr for a flag
  const char* help = "";        // its --help text, one paragraph (filled to the terminal's width)
  // Stores the value in `o`; returns an error text (what is wrong, what to give), or "" if fine.
  std::string (*apply)(Options& o, const std::string& value) = nullptr;
  const char* short_name = nullptr;  // "-h", or nullptr
  bool repeatable = false;           // may be given again with another value (--fault hsi --fault ...)
};

std::span<const OptionSpec> option_table();
std::string help_text();
// "netlamp-sim (netlamp) <version>, commit <commit>": the version set once in the build
// (project(... VERSION) in CMakeLists.txt) and the commit the build was configured from.
std::string version_text();
std::string version_number();
std::string version_commit();

struct ParseResult {
  Options options;
  std::string error;  // empty when the command line was understood
};
// Accepts "--name value" and "--name=value". Refuses unknown options, values that are not what
// the option takes, an option given twice with different values (unless repeatable) and options
// that cannot go together.
ParseResult parse_options(int argc, const char* const* argv);

}  // namespace sim::app

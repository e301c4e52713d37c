// netlamp-sim's command line: the options, their parsing and the --help text.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "sim/core/time.h"

namespace sim::app {

struct Options {
  enum class Cpu { kNative, kImage };
  Cpu cpu = Cpu::kImage;
  std::string image_path;  // empty: the image next to this build (see default_image_path)
  double speed = 1.0;  // virtual seconds per wall second; 0 runs unpaced ("max")
  std::optional<Duration> duration;
  std::string console_path;
  int http_port = 8080;  // the module's TCP server on 127.0.0.1; 0 picks a free port
  int web_port = 0;      // the live dashboard on 127.0.0.1; 0: none
  std::string screenshot_path;  // the panel as PNG when the run stops; empty: none
  // Fault injection (--fault): the board's RCC model fails as named.
  bool fail_hsi = false;           // HSI16 never becomes ready
  bool fail_clock_switch = false;  // the system clock switch never completes
  bool help = false;
};

// One option: adding an option is one row in the table (options.cpp) and a field above.
struct OptionSpec {
  const char* name;   // "--speed"
  const char* value;  // name of its value for --help ("X"), or nullptr for a flag
  const char* help;   // lines of --help text, without indent
  // Stores the value in `o`; returns an error text (what is wrong, what to give), or "" if fine.
  std::string (*apply)(Options& o, const std::string& value);
};

std::span<const OptionSpec> option_table();
std::string help_text();

struct ParseResult {
  Options options;
  std::string error;  // empty when the command line was understood
};
// Accepts "--name value" and "--name=value".
ParseResult parse_options(int argc, const char* const* argv);

}  // namespace sim::app

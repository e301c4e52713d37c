// netlamp-sim's command line.
#include "sim/app/options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sim::app {

namespace {

bool parse_number(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(out);
}

std::string set_native(Options& o, const std::string&) {
  o.cpu = Options::Cpu::kNative;
  return {};
}

std::string set_image(Options& o, const std::string& path) {
  o.cpu = Options::Cpu::kImage;
  o.image_path = path;
  return {};
}

std::string set_speed(Options& o, const std::string& v) {
  if (v == "max") {
    o.speed = 0;
    return {};
  }
  double x = 0;
  if (!parse_number(v, x) || x <= 0)
    return "--speed wants a positive number (1 = real time, 10 = ten times faster) or 'max', not '" + v + "'";
  o.speed = x;
  return {};
}

std::string set_duration(Options& o, const std::string& v) {
  double s = 0;
  if (!parse_number(v, s) || s < 0 || s > 1e6)
    return "--duration wants seconds of virtual time, a number from 0 to 1000000 (e.g. 20 or 0.5), not '" + v + "'";
  o.duration = Duration(static_cast<uint64_t>(std::llround(s * 1e12)));
  return {};
}

std::string set_console(Options& o, const std::string& path) {
  if (path.empty()) return "--console wants a file name";
  o.console_path = path;
  return {};
}

std::string set_screenshot(Options& o, const std::string& path) {
  if (path.empty()) return "--screenshot wants a file name for the PNG";
  o.screenshot_path = path;
  return {};
}

std::string set_http_port(Options& o, const std::string& v) {
  double p = 0;
  if (!parse_number(v, p) || p < 0 || p > 65535 || p != std::floor(p))
    return "--http-port wants a TCP port number from 1 to 65535 (or 0 for any free port), not '" + v + "'";
  o.http_port = static_cast<int>(p);
  return {};
}

std::string set_fault(Options& o, const std::string& v) {
  if (v == "hsi") {
    o.fail_hsi = true;
  } else if (v == "clock-switch") {
    o.fail_clock_switch = true;
  } else {
    return "--fault wants 'hsi' or 'clock-switch', not '" + v + "'";
  }
  return {};
}

std::string set_web_port(Options& o, const std::string& v) {
  double p = 0;
  if (!parse_number(v, p) || p < 1 || p > 65535 || p != std::floor(p))
    return "--web-port wants a TCP port number from 1 to 65535, e.g. 8090, not '" + v + "'";
  o.web_port = static_cast<int>(p);
  return {};
}

std::string set_help(Options& o, const std::string&) {
  o.help = true;
  return {};
}

constexpr OptionSpec kOptions[] = {
    {"--native", nullptr, "run the firmware compiled for the host (the host back end)", set_native},
    {"--image", "PATH",
     "run this firmware ELF on the ARM-image back end (the default, with the image\n"
     "build/arm/netlamp.elf of this source tree)",
     set_image},
    {"--speed", "X",
     "pace of virtual time: 1 (default) follows the wall clock, a number runs that many\n"
     "times faster (0.5 half as fast), 'max' runs as fast as the machine can",
     set_speed},
    {"--duration", "S", "stop after S seconds of virtual time (default: run until interrupted)", set_duration},
    {"--console", "FILE", "also write the console bytes to FILE as they come", set_console},
    {"--http-port", "N",
     "the WiFi module's TCP server (port 80 on its access point) is reachable at\n"
     "127.0.0.1:N (default 8080; 0 picks a free port and prints it), e.g.\n"
     "curl 'http://127.0.0.1:8080/?effect=1' once the bring-up (about 18 s) is done",
     set_http_port},
    {"--screenshot", "FILE", "write the panel, as a viewer sees it, as PNG to FILE when netlamp-sim stops",
     set_screenshot},
    {"--fault", "NAME",
     "make the board fail, to watch the firmware's error path (may be repeated):\n"
     "'hsi': the HSI16 oscillator never becomes ready; 'clock-switch': the system\n"
     "clock switch never completes. The start-up then ends in Error_Handler (exit 3)",
     set_fault},
    {"--web-port", "N",
     "serve the live dashboard at http://127.0.0.1:N/ (default: none): the panel, LED LD2,\n"
     "the console log, virtual time and speed, and buttons that send effect=1 / effect=2\n"
     "through the module's TCP port as a phone would",
     set_web_port},
    {"--help", nullptr, "show this text and exit", set_help},
};

constexpr size_t kHelpColumn = 21;  // where the option texts of --help begin

const OptionSpec* find_option(std::string_view name) {
  for (const OptionSpec& row : kOptions)
    if (name == row.name) return &row;
  return nullptr;
}

}  // namespace

std::span<const OptionSpec> option_table() { return kOptions; }

std::string help_text() {
  std::string text =
      "Usage: netlamp-sim [OPTION]...\n"
      "Runs the netlamp firmware on the virtual NUCLEO-L053R8 board and prints the console log\n"
      "(USART2, the board's link to the host PC) live on standard output, byte for byte as the\n"
      "firmware sends it.\n\nOptions:\n";
  for (const OptionSpec& row : kOptions) {
    std::string head = std::string("  ") + row.name + (row.value != nullptr ? std::string(" ") + row.value : "");
    head.resize(std::max<size_t>(head.size() + 2, kHelpColumn), ' ');
    std::string_view help = row.help;
    for (bool first = true; !help.empty(); first = false) {
      const size_t nl = help.find('\n');
      text += (first ? head : std::string(kHelpColumn, ' ')) + std::string(help.substr(0, nl)) + "\n";
      help = nl == std::string_view::npos ? std::string_view() : help.substr(nl + 1);
    }
  }
  text +=
      "\nWithout --native or --image the image build/arm/netlamp.elf runs on the ARM-image back\n"
      "end (the real firmware under a Cortex-M0+ emulator); build it with `make image`.\n"
      "SIGINT (Ctrl-C) or SIGTERM stops the run cleanly. A summary of virtual and wall time goes\n"
      "to standard error at the end.\n"
      "\nExit status: 0 after --duration or an interrupt; 2 for a bad command line; 3 when the\n"
      "firmware halts (endless loop with interrupts masked, unmapped access, ...): the reason,\n"
      "the PC and the function are printed on standard error.\n";
  return text;
}

ParseResult parse_options(int argc, const char* const* argv) {
  ParseResult result;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      has_value = true;
    }
    const OptionSpec* row = find_option(arg);
    if (row == nullptr) {
      result.error = "unknown option '" + arg + "': see netlamp-sim --help";
      return result;
    }
    if (row->value != nullptr && !has_value) {
      if (i + 1 >= argc) {
        result.error = std::string(row->name) + " wants a value (" + row->value + "): see netlamp-sim --help";
        return result;
      }
      value = argv[++i];
    } else if (row->value == nullptr && has_value) {
      result.error = std::string(row->name) + " takes no value";
      return result;
    }
    result.error = row->apply(result.options, value);
    if (!result.error.empty()) return result;
  }
  return result;
}

}  // namespace sim::app

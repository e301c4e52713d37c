// netlamp-sim's command line.
#include "sim/app/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#ifndef NETLAMP_VERSION
#define NETLAMP_VERSION "unknown"
#endif
#ifndef NETLAMP_COMMIT
#define NETLAMP_COMMIT "unknown"
#endif

namespace sim::app {

namespace {

// Numbers are decimal only ("8080", "0.5", "2e3"): from_chars takes no sign '+', no leading
// blanks and no hexadecimal, so "0x1F91" is refused instead of being read as 0.
std::optional<double> decimal_number(std::string_view text) {
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return {};
  return out;
}

std::optional<long> decimal_integer(std::string_view text) {
  long out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return {};
  return out;
}

std::string set_native(Options& o, const std::string&) {
  o.cpu = Options::Cpu::kNative;
  return {};
}

std::string set_image(Options& o, const std::string& path) {
  if (path.empty()) return "--image wants the path of a firmware ELF, e.g. build/arm/netlamp.elf";
  o.cpu = Options::Cpu::kImage;
  o.image_path = path;
  return {};
}

std::string set_speed(Options& o, const std::string& v) {
  if (v == "max") {
    o.speed = 0;
    return {};
  }
  const std::optional<double> x = decimal_number(v);
  if (!x || *x < kMinSpeed || *x > kMaxSpeed)
    return "--speed wants a decimal number from 0.001 to 1000000 (1 = real time, 10 = ten times faster, "
           "0.5 half as fast) or 'max', not '" +
           v + "'";
  o.speed = *x;
  return {};
}

std::string set_duration(Options& o, const std::string& v) {
  const std::optional<double> s = decimal_number(v);
  if (!s || *s < 0 || *s > kMaxDurationSeconds)
    return "--duration wants seconds of virtual time, a decimal number from 0 to 1000000 (e.g. 20 or 0.5), "
           "not '" +
           v + "'";
  o.duration = Duration(static_cast<uint64_t>(std::llround(*s * 1e12)));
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

std::string set_trace(Options& o, const std::string& path) {
  if (path.empty()) return "--trace wants a file name for the VCD";
  o.trace_path = path;
  return {};
}

std::string set_trace_pins(Options& o, const std::string& v) {
  std::string error;
  const std::optional<trace::PinSet> pins = trace::parse_pins(v, error);
  if (!pins) return "--trace-pins: " + error;
  o.trace_pins = *pins;
  return {};
}

// A decimal TCP port number from `lowest` to 65535.
std::optional<int> port_number(const std::string& v, long lowest) {
  const std::optional<long> p = decimal_integer(v);
  return p && *p >= lowest && *p <= 65535 ? std::optional<int>(static_cast<int>(*p)) : std::nullopt;
}

std::string set_http_port(Options& o, const std::string& v) {
  const std::optional<int> p = port_number(v, 0);
  if (!p)
    return "--http-port wants a decimal TCP port number from 1 to 65535 (or 0 for any free port), not '" + v + "'";
  o.http_port = *p;
  return {};
}

std::string set_web_port(Options& o, const std::string& v) {
  const std::optional<int> p = port_number(v, 1);
  if (!p) return "--web-port wants a decimal TCP port number from 1 to 65535, e.g. 8090, not '" + v + "'";
  o.web_port = *p;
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

std::string set_guest_errors(Options& o, const std::string& v) {
  if (v == "show") {
    o.guest_errors = Options::GuestErrors::kShow;
  } else if (v == "fatal") {
    o.guest_errors = Options::GuestErrors::kFatal;
  } else {
    return "--guest-errors wants 'show' or 'fatal', not '" + v + "'";
  }
  return {};
}

std::string set_gdb(Options& o, const std::string& v) {
  const std::optional<int> p = port_number(v, 0);
  if (!p)
    return "--gdb wants a decimal TCP port number from 1 to 65535 (or 0 for any free port), e.g. 3333, not '" + v + "'";
  o.gdb_port = *p;
  return {};
}

std::string set_scenario(Options& o, const std::string& path) {
  if (path.empty()) return "--scenario wants the path of a scenario file (.yaml), e.g. scenarios/effects.yaml";
  o.scenario_path = path;
  return {};
}

std::string set_report(Options& o, const std::string& path) {
  if (path.empty()) return "--report wants a file name for the JSON report";
  o.report_path = path;
  return {};
}

std::string add_expect_console(Options& o, const std::string& text) {
  if (text.empty()) return "--expect-console wants a text for the console to carry, e.g. 'AT+CIPSERVER=1,80'";
  o.expect_console.push_back(text);
  return {};
}

std::string add_fail_console(Options& o, const std::string& text) {
  if (text.empty()) return "--fail-console wants a text the console must not carry, e.g. ERROR";
  o.fail_console.push_back(text);
  return {};
}

std::string set_help(Options& o, const std::string&) {
  o.help = true;
  return {};
}

std::string set_version(Options& o, const std::string&) {
  o.version = true;
  return {};
}

constexpr OptionSpec kOptions[] = {
    {.name = "--native", .help = "run the firmware compiled for the host (the host back end)", .apply = set_native},
    {.name = "--image",
     .value = "PATH",
     .help = "run this firmware ELF on the ARM-image back end (the default, with the image "
             "build/arm/netlamp.elf of this source tree, or for an installed netlamp-sim the "
             "one installed with it, PREFIX/share/netlamp/netlamp.elf)",
     .apply = set_image},
    {.name = "--speed",
     .value = "X",
     .help = "pace of virtual time: 1 (default) follows the wall clock, a number from 0.001 "
             "to 1000000 runs that many times faster (0.5 half as fast), 'max' runs as fast "
             "as the machine can",
     .apply = set_speed},
    {.name = "--duration",
     .value = "S",
     .help = "stop after S seconds of virtual time, 0 to 1000000 (default: run until "
             "interrupted)",
     .apply = set_duration},
    {.name = "--console",
     .value = "FILE",
     .help = "also write the console bytes to FILE as they come",
     .apply = set_console},
    {.name = "--http-port",
     .value = "N",
     .help = "the WiFi module's TCP server (port 80 on its access point) is reachable at "
             "127.0.0.1:N (default 8080; 0 picks a free port and prints it), e.g. "
             "curl 'http://127.0.0.1:8080/?effect=1' once the bring-up (about 18 s) is done",
     .apply = set_http_port},
    {.name = "--screenshot",
     .value = "FILE",
     .help = "write the panel, as a viewer sees it, as PNG to FILE when netlamp-sim stops",
     .apply = set_screenshot},
    {.name = "--trace",
     .value = "FILE",
     .help = "record the board's pins to FILE as a VCD (value change dump, 1 ns steps), "
             "written as the run goes: PA9/PA10 (USART1 TX/RX), PA2/PA3 (USART2 TX/RX), "
             "PB3 (SPI1 SCK), PA7 (MOSI), PB6 (display CS), PA8 (D/C), PC7 (display reset), "
             "PA5 (LD2), PC13 (B1); sigrok-cli -I vcd and GTKWave read it",
     .apply = set_trace},
    {.name = "--trace-pins",
     .value = "LIST",
     .help = "record only these pins, comma-separated (e.g. PA9,PA10,PA2: without the SPI "
             "pins, whose screen fills are most of a trace's size); needs --trace",
     .apply = set_trace_pins},
    {.name = "--guest-errors",
     .value = "MODE",
     .help = "what a guest error (an access the chip would not accept: a peripheral whose "
             "clock is off, a read-only bit, an unknown register) does: 'show' (default) "
             "prints the first ones of each kind on standard error as they happen and "
             "counts the repeats; 'fatal' also halts the firmware at the first one (exit 3)",
     .apply = set_guest_errors},
    {.name = "--fault",
     .value = "NAME",
     .help = "make the board fail, to watch the firmware's error path (may be repeated): "
             "'hsi': the HSI16 oscillator never becomes ready; 'clock-switch': the system "
             "clock switch never completes. The start-up then ends in Error_Handler (exit 3)",
     .apply = set_fault,
     .repeatable = true},
    {.name = "--web-port",
     .value = "N",
     .help = "serve the live dashboard at http://127.0.0.1:N/ (default: none): the panel, "
             "LED LD2, the console log, the guest errors, virtual time and speed, and buttons "
             "that send effect=1 / effect=2 through the module's TCP port as a phone would",
     .apply = set_web_port},
    {.name = "--gdb",
     .value = "PORT",
     .help = "serve the GDB remote protocol on 127.0.0.1:PORT for the ARM image (0 picks a "
             "free port and prints it): the core starts held at the reset vector until a "
             "debugger attaches, e.g. gdb-multiarch build/arm/netlamp.elf -ex 'target remote "
             "127.0.0.1:PORT'; virtual time stands still while the debugger holds the core, and "
             "after it detaches the board runs on",
     .apply = set_gdb},
    {.name = "--scenario",
     .value = "FILE",
     .help = "play the steps of a scenario file (YAML: wait-console, http with expect-body, "
             "expect-led, delay, press/release B1, screenshot, expect-screenshot, fault, "
             "expect-halt) in virtual time; exit 0 when every step passed, 1 at the first "
             "that failed, naming it and its line (see docs/scenarios.md)",
     .apply = set_scenario},
    {.name = "--expect-console",
     .value = "TEXT",
     .help = "the run passes (exit 0, at once) when the console has carried TEXT, and fails "
             "(exit 1) if it ends without it; may be repeated (all must come)",
     .apply = add_expect_console,
     .repeatable = true},
    {.name = "--fail-console",
     .value = "TEXT",
     .help = "the run fails (exit 1, at once) when the console carries TEXT; may be repeated",
     .apply = add_fail_console,
     .repeatable = true},
    {.name = "--report",
     .value = "FILE",
     .help = "write what the run did as JSON to FILE when it ends: image, version, virtual "
             "and wall time, speed, exit status and reason, each step with its time and "
             "verdict, requests served, guest errors, stack high-water mark",
     .apply = set_report},
    {.name = "--version", .help = "print the version of netlamp-sim and exit", .apply = set_version},
    {.name = "--help", .help = "show this text and exit", .apply = set_help, .short_name = "-h"},
};

// Options that cannot be given together, and why.
struct Conflict {
  const char* a;
  const char* b;
  const char* why;
};
constexpr Conflict kConflicts[] = {
    {"--native", "--image",
     "--native runs the firmware compiled for the host, --image an ELF on the ARM-image back end"},
    {"--native", "--gdb", "--gdb debugs the ARM image, which --native does not run"},
};

constexpr size_t kHelpColumn = 23;  // where the option texts of --help begin
constexpr size_t kHelpWidth = 79;   // --help fits a terminal of 80 columns

const OptionSpec* find_option(std::string_view name) {
  for (const OptionSpec& row : kOptions)
    if (name == row.name || (row.short_name != nullptr && name == row.short_name)) return &row;
  return nullptr;
}

using Given = std::vector<std::pair<const OptionSpec*, std::string>>;

bool was_given(const Given& given, std::string_view name) {
  return std::any_of(given.begin(), given.end(), [&](const auto& g) { return name == g.first->name; });
}

// An option given again must say the same, unless it may be repeated.
std::string check_repeat(const Given& given, const OptionSpec& row, const std::string& value) {
  if (row.repeatable) return {};
  for (const auto& [earlier, earlier_value] : given)
    if (earlier == &row && earlier_value != value)
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, leaving the loop
      return std::string(row.name) + " is given twice, as '" + earlier_value + "' and as '" + value + "': give it once";
  return {};
}

// Options that exclude each other, and values of different options that would collide.
std::string check_combination(const Given& given, const Options& o) {
  for (const Conflict& c : kConflicts)
    if (was_given(given, c.a) && was_given(given, c.b))
      return std::string(c.a) + " and " + c.b + " cannot be used together (" + c.why + "): give one of them";
  if (o.web_port != 0 && o.web_port == o.http_port)
    return "--http-port and --web-port both ask for 127.0.0.1:" + std::to_string(o.web_port) +
           ": give the dashboard another port";
  if (was_given(given, "--trace-pins") && o.trace_path.empty())
    return "--trace-pins chooses the pins of a trace: give --trace FILE too";
  if (o.gdb_port && *o.gdb_port != 0 && (*o.gdb_port == o.http_port || *o.gdb_port == o.web_port))
    return "--gdb asks for 127.0.0.1:" + std::to_string(*o.gdb_port) +
           ", which --http-port or --web-port takes already: give the GDB server another port";
  namespace fs = std::filesystem;
  const std::pair<const char*, const std::string*> files[] = {{"--console", &o.console_path},
                                                              {"--screenshot", &o.screenshot_path},
                                                              {"--trace", &o.trace_path},
                                                              {"--report", &o.report_path},
                                                              {"--scenario", &o.scenario_path}};
  for (size_t i = 0; i < std::size(files); ++i)
    for (size_t j = i + 1; j < std::size(files); ++j)
      if (!files[i].second->empty() &&
          fs::path(*files[i].second).lexically_normal() == fs::path(*files[j].second).lexically_normal())
        return std::string(files[i].first) + " and " + files[j].first + " both name '" + *files[i].second +
               "': give them different files";
  return {};
}

// `help` filled into lines of kHelpWidth, the first after `head`, the others indented as far.
std::string wrapped(std::string_view help, const std::string& head) {
  std::string text, line = head;
  while (!help.empty()) {
    const size_t space = help.find(' ');
    const std::string_view word = help.substr(0, space);
    help = space == std::string_view::npos ? std::string_view() : help.substr(space + 1);
    if (line.size() > kHelpColumn && line.size() + 1 + word.size() > kHelpWidth) {
      text += line + "\n";
      line.assign(kHelpColumn, ' ');
    }
    if (line.size() > kHelpColumn) line += ' ';
    line += word;
  }
  return text + line + "\n";
}

}  // namespace

std::span<const OptionSpec> option_table() { return kOptions; }

std::string version_number() { return NETLAMP_VERSION; }
std::string version_commit() { return NETLAMP_COMMIT; }
std::string version_text() {
  return std::string("netlamp-sim (netlamp) ") + NETLAMP_VERSION + ", commit " + NETLAMP_COMMIT + "\n";
}

std::string help_text() {
  std::string text =
      "Usage: netlamp-sim [OPTION]...\n"
      "Runs the netlamp firmware on the virtual NUCLEO-L053R8 board and prints the\n"
      "console log (USART2, the board's link to the host PC) live on standard output,\n"
      "byte for byte as the firmware sends it.\n\nOptions:\n";
  for (const OptionSpec& row : kOptions) {
    std::string head = std::string("  ") + (row.short_name != nullptr ? std::string(row.short_name) + ", " : "") +
                       row.name + (row.value != nullptr ? std::string(" ") + row.value : "");
    if (head.size() + 2 > kHelpColumn) {
      text += head + "\n";
      head.clear();
    }
    head.resize(kHelpColumn, ' ');
    text += wrapped(row.help, head);
  }
  text +=
      "\nValues follow the option as '--name VALUE' or '--name=VALUE'; numbers are\n"
      "decimal. An option given twice must say the same both times (except --fault);\n"
      "--native and --image exclude each other.\n"
      "\nWithout --native or --image the image build/arm/netlamp.elf (installed:\n"
      "PREFIX/share/netlamp/netlamp.elf) runs on the ARM-image back end (the real\n"
      "firmware under a Cortex-M0+ emulator); build it with `make image`. SIGINT\n"
      "(Ctrl-C) or SIGTERM stops the run cleanly, at any --speed; a second one while\n"
      "the outputs are finished is only noted, a third exits at once (130). A summary\n"
      "of virtual and wall time goes to standard error at the end.\n"
      "\nExit status:\n"
      "  0  after --duration, an interrupt, or 200 days of virtual time (the most one\n"
      "     run counts); with --scenario or --expect-console, when every check passed\n"
      "  1  a scenario step or a console check failed: the step, its line and what\n"
      "     was seen are printed on standard error\n"
      "  2  a bad command line, or an image that cannot run (missing, not an ARM ELF,\n"
      "     a segment outside flash and RAM): the message says what is wrong\n"
      "  3  the firmware halted (endless loop with interrupts masked, unmapped access,\n"
      "     hard fault, a guest error with --guest-errors=fatal, ...): the reason, the\n"
      "     PC and the function are printed on standard error\n"
      "  4  an output could not be written (--console FILE, --screenshot FILE,\n"
      "     --trace FILE, standard output; a full disk, say): the message names the\n"
      "     file and the error. A halt (3) takes precedence\n"
      "  130  a third stop signal: exited at once, the output files perhaps incomplete\n";
  return text;
}

ParseResult parse_options(int argc, const char* const* argv) {
  ParseResult result;
  Given given;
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
      result.error = arg.starts_with("-") ? "unknown option '" + arg + "': see netlamp-sim --help"
                                          : "unexpected argument '" + arg +
                                                "': netlamp-sim takes options only (an image goes with --image); "
                                                "see netlamp-sim --help";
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
    result.error = check_repeat(given, *row, value);
    if (result.error.empty()) result.error = row->apply(result.options, value);
    if (!result.error.empty()) return result;
    given.emplace_back(row, value);
  }
  result.error = check_combination(given, result.options);
  return result;
}

}  // namespace sim::app

// netlamp-sim's command line parsed in this process: what each good line sets, and what each bad
// one is refused with (the program's exit statuses and run-time refusals are in sim_cli_test).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/app/options.h"

namespace sim::app {
namespace {

// Feeds argument lists straight to parse_options and checks the ParseResult that comes back,
// without starting a process. parse puts the program name in front and builds the C-style argv;
// joined turns the same list into a label for a failed check. Two tables drive the tests: a good
// row pairs its arguments with a predicate over the resulting Options, a bad row with a piece of
// the expected error text.
ParseResult parse(std::vector<std::string> args) {
  // The name goes in before any pointer is taken, because an insertion can move the strings. args
  // is a copy, so the caller's row stays as written and can still label a failure.
  args.insert(args.begin(), "netlamp-sim");
  std::vector<const char*> argv;
  // The pointers reach into args, which dies when parse returns, so the result must not keep them.
  // No null pointer follows the last argument: the count is the only bound.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

// The quotes make blanks and empty arguments visible: {"--speed", " 2"} becomes '--speed' ' 2'.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "'" + a + "' ";
  return s;
}

TEST(Options, GoodLinesSetWhatTheyName) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Options&)> holds;
  };
  // An empty optional is unequal to one that holds zero, so "--duration 0" has to set a value. The
  // longest duration used, 1'000'000 s, is 10^18 ps and fits in 64 bits.
  const auto secs = [](uint64_t s) { return std::optional<Duration>(std::chrono::seconds(s)); };
  // "max" is stored as speed 0, which is why the other table refuses a literal 0. An option may be
  // repeated with the same value, and --fault adds up instead. Speeds are compared exactly, so
  // parsed text must round to the same double as the literal here.
  const std::vector<Case> cases = {
      {{}, [](const Options& o) { return o.cpu == Options::Cpu::kImage && o.speed == 1.0 && o.http_port == 8080; }},
      {{"--speed", "0.001"}, [](const Options& o) { return o.speed == 0.001; }},
      {{"--speed", "1000000"}, [](const Options& o) { return o.speed == 1e6; }},
      {{"--speed=max"}, [](const Options& o) { return o.speed == 0; }},
      {{"--speed", "2e3"}, [](const Options& o) { return o.speed == 2000; }},
      {{"--speed", "2", "--speed=2"}, [](const Options& o) { return o.speed == 2; }},
      {{"--duration", "0"}, [&](const Options& o) { return o.duration == secs(0); }},
      {{"--duration=1000000"}, [&](const Options& o) { return o.duration == secs(1'000'000); }},
      {{"--http-port", "0"}, [](const Options& o) { return o.http_port == 0; }},
      {{"--http-port", "65535"}, [](const Options& o) { return o.http_port == 65535; }},
      {{"--web-port", "1"}, [](const Options& o) { return o.web_port == 1; }},
      {{"--fault", "hsi", "--fault", "clock-switch"},
       [](const Options& o) { return o.fail_hsi && o.fail_clock_switch; }},
      {{"--native", "--native"}, [](const Options& o) { return o.cpu == Options::Cpu::kNative; }},
      {{"--guest-errors=fatal"}, [](const Options& o) { return o.guest_errors == Options::GuestErrors::kFatal; }},
      {{"--guest-errors", "show"}, [](const Options& o) { return o.guest_errors == Options::GuestErrors::kShow; }},
      {{"--image", "x.elf", "--image=x.elf"}, [](const Options& o) { return o.image_path == "x.elf"; }},
      {{"--console", "a.txt", "--screenshot", "a.png"},
       [](const Options& o) { return o.console_path == "a.txt" && o.screenshot_path == "a.png"; }},
      {{"--trace", "t.vcd", "--trace-pins", "PA9,PA10,PA2,PA3,PB3,PA7,PB6,PA8,PC7,PA5,PC13"},
       [](const Options& o) { return o.trace_path == "t.vcd" && o.trace_pins == trace::all_pins(); }},
      {{"--version"}, [](const Options& o) { return o.version && !o.help; }},
      {{"-h"}, [](const Options& o) { return o.help; }},
  };
  for (const Case& c : cases) {
    const ParseResult r = parse(c.args);
    // Neither check ends the test, so one failing row does not hide the rows after it. The error
    // comes first because it explains why the predicate below may fail as well.
    EXPECT_EQ(r.error, "") << joined(c.args);
    EXPECT_TRUE(c.holds(r.options)) << joined(c.args);
  }
}

TEST(Options, BadLinesAreRefusedWithWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    // Rows for the same refusal can look at different parts of it: "--speed 0" checks the stated
    // range, "--speed 0.0009" the quoted value.
    const char* message;  // part of the error
  };
  // Numeric rows sit just outside the limits the good table accepts, such as 65536 against 65535.
  // The 20-digit port is larger than 2^64, so it catches a conversion that wraps. "out/x" and
  // "out//x" must count as one file, which a plain string comparison would miss.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"netlamp.elf"}, "unexpected argument 'netlamp.elf': netlamp-sim takes options only"},
      {{"--speed", "0"}, "--speed wants a decimal number from 0.001 to 1000000"},
      {{"--speed", "1e-300"}, "--speed wants a decimal number from 0.001 to 1000000"},
      {{"--speed", "0.0009"}, "not '0.0009'"},
      {{"--speed", "1000001"}, "not '1000001'"},
      {{"--speed", "inf"}, "not 'inf'"},
      {{"--speed", "nan"}, "not 'nan'"},
      {{"--speed", "0x10"}, "not '0x10'"},
      {{"--speed=fast"}, "not 'fast'"},
      {{"--speed", " 2"}, "not ' 2'"},
      {{"--duration", "-1"}, "--duration wants seconds"},
      {{"--duration", "1e7"}, "--duration wants seconds"},
      {{"--duration", "20s"}, "not '20s'"},
      {{"--duration"}, "--duration wants a value"},
      {{"--http-port", "0x1F91"}, "--http-port wants a decimal TCP port number"},
      {{"--http-port", "+8080"}, "not '+8080'"},
      {{"--http-port", "8080.0"}, "not '8080.0'"},
      {{"--http-port", "65536"}, "not '65536'"},
      {{"--http-port", "99999999999999999999"}, "not '99999999999999999999'"},
      {{"--web-port", "0"}, "--web-port wants a decimal TCP port number from 1 to 65535"},
      {{"--web-port", "010x"}, "not '010x'"},
      {{"--guest-errors", "loud"}, "--guest-errors wants 'show' or 'fatal', not 'loud'"},
      {{"--fault", "usart"}, "--fault wants 'hsi' or 'clock-switch'"},
      {{"--native=yes"}, "--native takes no value"},
      {{"--image="}, "--image wants the path of a firmware ELF"},
      {{"--native", "--image", "x.elf"}, "--native and --image cannot be used together"},
      {{"--image", "x.elf", "--native"}, "--native and --image cannot be used together"},
      {{"--speed", "2", "--speed", "3"}, "--speed is given twice, as '2' and as '3': give it once"},
      {{"--http-port=80", "--http-port", "81"}, "--http-port is given twice"},
      {{"--guest-errors=fatal", "--guest-errors=show"}, "--guest-errors is given twice"},
      {{"--http-port", "8090", "--web-port", "8090"}, "--http-port and --web-port both ask for 127.0.0.1:8090"},
      {{"--console", "out/x", "--screenshot", "out//x"}, "--console and --screenshot both name 'out/x'"},
      {{"--trace", "t.vcd", "--trace-pins", "PA9,PB4"},
       "--trace-pins: no pin 'PB4' in the list 'PA9,PB4'; the pins that can be traced are "
       "PA9,PA10,PA2,PA3,PB3,PA7,PB6,PA8,PC7,PA5,PC13"},
      {{"--trace", "t.vcd", "--trace-pins", ""}, "--trace-pins: an empty pin name"},
      {{"--trace-pins", "PA9"}, "--trace-pins chooses the pins of a trace: give --trace FILE too"},
      {{"--trace="}, "--trace wants a file name"},
      {{"--screenshot", "x", "--trace", "./x"}, "--screenshot and --trace both name 'x'"},
  };
  for (const Case& c : cases) {
    const ParseResult r = parse(c.args);
    // A line that is wrongly accepted fails here too: its error is empty, so the search finds
    // nothing.
    EXPECT_NE(r.error.find(c.message), std::string::npos) << joined(c.args) << "gave: '" << r.error << "'";
  }
}

}  // namespace
}  // namespace sim::app

// netlamp-sim --gdb driven by a stock gdb-multiarch in batch mode, and by raw protocol bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/image.h"
#include "arm/fixture_images.h"
#include "e2e/sim_process.h"

namespace sim::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kExitUsage = 2;
constexpr std::chrono::seconds kGdbLimit{60};

// The firmware's answer to effect=1, byte for byte (114 bytes, as its AT+CIPSEND says).
const std::string kLedOnResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 16\r\n"
    "Connection: close\r\n\r\nLED on Nucleo ON";
const std::string kRequest = "GET /?effect=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::optional<fs::path> find_gdb() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path p = fs::path(dir) / "gdb-multiarch";
    if (fs::exists(p)) return p;
  }
  return std::nullopt;
}

// gdb-multiarch in batch mode on an ELF, attached to netlamp-sim's server, its output in a file.
class Gdb : public ChildProcess {
 public:
  Gdb(const fs::path& gdb, const std::string& elf, int port, const std::vector<std::string>& commands) {
    out_ =
        fs::temp_directory_path() / ("netlamp-gdb-" + std::to_string(::getpid()) + "-" + std::to_string(port) + ".txt");
    // clang-format off
    std::vector<std::string> args = {gdb.string(), "-q", "-batch", "-nx", elf, "-ex", "set pagination off",
                                     "-ex", "set confirm off", "-ex", "target remote 127.0.0.1:" + std::to_string(port)};
    // clang-format on
    for (const std::string& c : commands) args.insert(args.end(), {"-ex", c});
    spawn(std::move(args), out_, {});
  }
  ~Gdb() {
    stop();
    std::error_code ec;
    fs::remove(out_, ec);
  }
  std::string output() const { return read_text(out_); }
  // Its exit status once it has run its commands; nullopt (and killed) after the limit.
  std::optional<int> wait_exit() { return ChildProcess::wait_exit(kGdbLimit); }
  // Ctrl-C at the terminal: GDB passes it to the target as the interrupt byte.
  void interrupt() const { signal(SIGINT); }

 private:
  fs::path out_;
};

int wait_for_gdb_port(SimProcess& sim) {
  const std::string marker = "GDB server at 127.0.0.1:";
  if (!sim.wait_for_text(sim.dir() / "stderr", marker)) return 0;
  const std::string text = sim.err();
  return std::atoi(text.c_str() + text.find(marker) + marker.size());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GdbSession : public ::testing::Test {
 protected:
  // netlamp-sim at full speed with --gdb on a free port; `extra` before the defaults.
  void start(std::vector<std::string> extra = {}) {
    const auto g = find_gdb();
    ASSERT_TRUE(g.has_value())
        << "gdb-multiarch is not installed: run tools/setup (it installs Debian's gdb-multiarch)";
    gdb_path = *g;
    if (elf.empty()) elf = default_image_path().string();
    ASSERT_EQ(test::image_missing(elf), "");
    for (const char* a : {"--gdb", "0", "--speed", "max", "--http-port", "0", "--duration", "3600"}) extra.push_back(a);
    sim = std::make_unique<SimProcess>(extra);
    ASSERT_TRUE(sim->started()) << sim->error();
    http_port = sim->wait_for_http_port();
    gdb_port = wait_for_gdb_port(*sim);
    ASSERT_GT(gdb_port, 0) << "netlamp-sim did not say where its GDB server listens:\n" << sim->err();
  }

  // Runs GDB's commands to the end; its output. With `client`, the effect=1 request goes out on a
  // new connection once the console shows the bring-up's last command answered (a client that
  // connects earlier is announced while that command is still being answered, and its request
  // is taken as part of the answer, as on the board), and *client is its socket.
  std::string run_gdb(const std::vector<std::string>& commands, int* client = nullptr) {
    Gdb gdb(gdb_path, elf, gdb_port, commands);
    EXPECT_TRUE(gdb.started());
    if (client != nullptr) {
      const auto end = std::chrono::steady_clock::now() + kLimit;
      while (!brought_up(sim->out()) && sim->running() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(brought_up(sim->out())) << "the firmware did not bring the module up:\n" << sim->out() << sim->err();
      *client = send_request();
    }
    const std::optional<int> status = gdb.wait_exit();
    EXPECT_TRUE(status.has_value()) << "gdb still ran after " << kGdbLimit.count() << " s:\n" << gdb.output();
    return gdb.output();
  }

  // A client of the module's server sending the effect=1 request.
  int send_request() {
    const int fd = connect_loopback(http_port);
    EXPECT_GE(fd, 0) << "cannot connect to the module's server at 127.0.0.1:" << http_port;
    if (fd >= 0) {
      EXPECT_EQ(::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kRequest.size()));
    }
    return fd;
  }

  std::string response_of(int fd) {
    bool closed = false;
    const std::string got = receive(fd, kLedOnResponse.size(), closed);
    ::close(fd);
    return got;
  }

  fs::path gdb_path;
  std::string elf;
  std::unique_ptr<SimProcess> sim;
  int http_port = 0, gdb_port = 0;
};

TEST_F(GdbSession, AttachFindsTheCoreHeldAtResetHandlerWithRegistersAndMemoryToHand) {
  ASSERT_NO_FATAL_FAILURE(start());
  // clang-format off
  const std::string out = run_gdb({
      "info symbol $pc",
      "p/x $sp == *(unsigned *)0",  // SP from word 0 of the vector table
      "p/x $xpsr",
      "x/wx 0x40021000",            // RCC CR, from the model: reset value 0x300
      "set $r4 = 0x1234abcd", "p/x $r4",
      "set {unsigned}0x20001000 = 0xc0ffee", "x/wx 0x20001000",
      "x/wx 0x60000000",            // nothing there
      "stepi", "info symbol $pc",
      "kill",
  });
  // clang-format on
  EXPECT_TRUE(contains(out, "Reset_Handler in section .text")) << out;
  EXPECT_TRUE(contains(out, "$1 = 0x1")) << out;
  EXPECT_TRUE(contains(out, "$2 = 0x1000000")) << out;
  EXPECT_TRUE(contains(out, "0x40021000:\t0x00000300")) << out;
  EXPECT_TRUE(contains(out, "$3 = 0x1234abcd")) << out;
  EXPECT_TRUE(contains(out, "0x20001000:\t0x00c0ffee")) << out;
  EXPECT_TRUE(contains(out, "Cannot access memory at address 0x60000000")) << out;
  EXPECT_TRUE(contains(out, "Reset_Handler + 2 in section .text")) << out;
  // k ends netlamp-sim; the core never ran on its own, so the console stayed silent.
  const std::optional<int> status = sim->wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << sim->err();
  EXPECT_TRUE(contains(sim->err(), "killed by the debugger")) << sim->err();
  EXPECT_EQ(sim->out(), "") << "the firmware ran while the debugger held it";
}

TEST_F(GdbSession, BreakpointInSendHTTPResponseDuringARealRequestThenDetachAndTheClientGetsItsAnswer) {
  ASSERT_NO_FATAL_FAILURE(start());
  int client = -1;
  // clang-format off
  const std::string out = run_gdb({
      "break sendHTTPResponse", "continue",
      "p $r0", "x/s $r1", "bt",
      "delete", "detach",
  }, &client);
  // clang-format on
  EXPECT_TRUE(contains(out, "Breakpoint 1")) << out;
  EXPECT_TRUE(contains(out, "$1 = 0\n")) << "r0 is the link, 0 for the first client:\n" << out;
  EXPECT_TRUE(contains(out, ":\t\"LED on Nucleo ON\"")) << out;
  EXPECT_TRUE(contains(out, " main () at ")) << "the backtrace does not reach main:\n" << out;
  EXPECT_TRUE(contains(out, "detached")) << out;
  EXPECT_EQ(response_of(client), kLedOnResponse) << sim->err() << "\nconsole:\n" << sim->out();
  EXPECT_TRUE(contains(sim->err(), "debugger detached; the board runs on")) << sim->err();
}

// The line just after the store to wifi_receive_n: its first instruction lies inside a block,
// and the breakpoint is passed twice (GDB steps over it and resumes) before it stops.
TEST_F(GdbSession, BreakpointInsideABlockPassedTwiceThenTheRequestIsStillAnswered) {
  const std::string source = read_text(fs::path(NETLAMP_SOURCE_DIR) / "Core/Src/main.cpp");
  const size_t at = source.find("if (wifi_receive_n <= 0) continue;");
  ASSERT_NE(at, std::string::npos) << "Core/Src/main.cpp no longer has the line this test stops at";
  const long line = 1 + std::count(source.begin(), source.begin() + static_cast<long>(at), '\n');
  ASSERT_NO_FATAL_FAILURE(start());
  int client = -1;
  const std::string out = run_gdb({"break main.cpp:" + std::to_string(line), "ignore 1 2", "continue",
                                   "info symbol $pc", "stepi", "stepi", "delete", "detach"},
                                  &client);
  EXPECT_TRUE(contains(out, "Breakpoint 1, ")) << out << sim->err();
  EXPECT_TRUE(contains(out, "main + ")) << out;
  EXPECT_EQ(response_of(client), kLedOnResponse) << sim->err() << "\nconsole:\n" << sim->out();
}

TEST_F(GdbSession, WriteWatchpointOnWifiReceiveNSeesTheRequestArrive) {
  ASSERT_NO_FATAL_FAILURE(start());
  int client = -1;
  // The start-up code clears .bss first (RAM is painted 0xC5 at reset): that is the first
  // change; the next is the request's burst length. Writes of the same value do not stop GDB.
  const std::string out =
      run_gdb({"watch wifi_receive_n", "continue", "continue", "p wifi_receive_n", "delete", "detach"}, &client);
  EXPECT_TRUE(contains(out, "Hardware watchpoint 1: wifi_receive_n")) << out;
  EXPECT_TRUE(contains(out, "Old value = -976894523\nNew value = 0\n")) << out;
  const size_t second = out.find("Old value = 0\nNew value = ");
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_GT(std::atoi(out.c_str() + second + 26), 40) << "a burst holding the request:\n" << out;
  EXPECT_EQ(response_of(client), kLedOnResponse) << sim->err() << "\nconsole:\n" << sim->out();
}

TEST_F(GdbSession, CtrlCStopsTheRunningCoreWithSigint) {
  ASSERT_NO_FATAL_FAILURE(start());
  Gdb gdb(gdb_path, elf, gdb_port, {"continue", "info symbol $pc", "kill"});
  // GDB's output to a file is buffered: the console shows when the core runs.
  ASSERT_TRUE(sim->wait_for_text(sim->dir() / "stdout", "\r\n")) << sim->err();
  gdb.interrupt();
  ASSERT_TRUE(gdb.wait_exit().has_value()) << gdb.output();
  EXPECT_TRUE(contains(gdb.output(), "Program received signal SIGINT")) << gdb.output();
  EXPECT_TRUE(contains(gdb.output(), " in section .text")) << gdb.output();
  EXPECT_EQ(sim->wait_exit(), 0) << sim->err();
}

TEST_F(GdbSession, ResetHaltFromTheMonitorStartsTheFirmwareAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string out =
      run_gdb({"break HAL_Init", "continue", "monitor reset halt", "maintenance flush register-cache",
               "info symbol $pc", "continue", "monitor help", "kill"});
  EXPECT_TRUE(contains(out, "core reset, held at the reset vector")) << out;
  EXPECT_TRUE(contains(out, "Reset_Handler in section .text")) << out;
  // HAL_Init is inlined into main in the image, so the stop is known by its line, not by a symbol.
  const std::string stop = "Breakpoint 1, HAL_Init ()";
  const size_t first = out.find(stop);
  EXPECT_TRUE(first != std::string::npos && out.find(stop, first + 1) != std::string::npos)
      << "the breakpoint is hit again after the reset:\n"
      << out;
  EXPECT_TRUE(contains(out, "monitor reset halt")) << "monitor help lists the commands:\n" << out;
}

struct HaltCase {
  const char* name;
  const char* fixture_define;  // tests/arm/fixtures/faults.c, or nullptr for the firmware
  const char* fault;           // --fault for the firmware
  const char* signal;
  const char* message;
};

void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.name; }

class GdbHalt : public GdbSession, public ::testing::WithParamInterface<HaltCase> {};

// A halt reaches the attached debugger as a stop with its reason in the console; netlamp-sim
// does not end (exit 3) but waits for the debugger.
TEST_P(GdbHalt, ReportedWithTheSignalThatFitsAndTheRunGoesOn) {
  const HaltCase& c = GetParam();
  std::vector<std::string> extra;
  if (c.fixture_define != nullptr) elf = test::fixture_elf("faults.c", {c.fixture_define});
  if (c.fault != nullptr) extra = {"--fault", c.fault};
  if (!elf.empty()) extra.insert(extra.end(), {"--image", elf});
  ASSERT_NO_FATAL_FAILURE(start(extra));
  const std::string out = run_gdb({"continue", "continue", "kill"});
  EXPECT_TRUE(contains(out, std::string("Program received signal ") + c.signal)) << out;
  EXPECT_TRUE(contains(out, std::string("the firmware halted: ") + c.message)) << out;
  EXPECT_EQ(sim->wait_exit(), 0) << sim->err();
  EXPECT_TRUE(contains(sim->err(), std::string("netlamp-sim: the firmware halted: ") + c.message)) << sim->err();
}

INSTANTIATE_TEST_SUITE_P(Halts, GdbHalt,
                         ::testing::Values(HaltCase{"UnmappedRead", "FAULT_UNMAPPED_READ", nullptr, "SIGSEGV",
                                                    "access to an unmapped address: read of 4"},
                                           HaltCase{"UndefinedInstruction", "FAULT_UDF", nullptr, "SIGILL",
                                                    "hard fault: undefined instruction 0xDE42"},
                                           HaltCase{"ErrorHandlerLoop", nullptr, "hsi", "SIGABRT",
                                                    "endless loop with interrupts masked"}),
                         [](const ::testing::TestParamInfo<HaltCase>& info) { return std::string(info.param.name); });

// The protocol as bytes: acknowledgements, a bad checksum, an unknown packet, a resend on '-'.
TEST_F(GdbSession, RawPacketsGetTheProtocolsRepliesAndADisconnectLeavesTheBoardRunning) {
  ASSERT_NO_FATAL_FAILURE(start());
  const int fd = connect_loopback(gdb_port);
  ASSERT_GE(fd, 0);
  struct Exchange {
    std::string send, reply;
  };
  const Exchange exchanges[] = {
      {"$?#3f", "+$S05#b8"},             // held since reset: SIGTRAP
      {"$g#00", "-"},                    // wrong checksum: asked again
      {"$vMustReplyEmpty#3a", "+$#00"},  // unknown: the empty reply
      {"-", "$#00"},                     // the last reply again
      {"$qC#b4", "+$QC1#c5"},
      {"$m60000000,4#53", "+$E01#a6"},  // nothing behind that address
      {"$Z3,20000000,4#9b", "+$#00"},   // read watchpoints are not supported
  };
  for (const Exchange& e : exchanges) {
    ASSERT_EQ(::send(fd, e.send.data(), e.send.size(), MSG_NOSIGNAL), static_cast<ssize_t>(e.send.size()));
    bool closed = false;
    EXPECT_EQ(receive(fd, e.reply.size(), closed), e.reply) << "after " << e.send;
  }
  EXPECT_EQ(sim->out(), "") << "the core ran while held";
  ::close(fd);
  // The board runs on: the firmware's start-up banner comes on the console.
  EXPECT_TRUE(sim->wait_for_text(sim->dir() / "stderr", "debugger disconnected; the board runs on")) << sim->err();
  EXPECT_TRUE(sim->wait_for_text(sim->dir() / "stdout", "\r\n")) << sim->out();
}

TEST(GdbOption, RefusedWithTheHostBuild) {
  SimProcess sim({"--native", "--gdb", "3333"});
  ASSERT_TRUE(sim.started()) << sim.error();
  EXPECT_EQ(sim.wait_exit(), kExitUsage);
  EXPECT_TRUE(contains(sim.err(), "--gdb debugs the ARM image")) << sim.err();
}

}  // namespace
}  // namespace sim::e2e

// netlamp-sim --gdb driven by a stock gdb-multiarch in batch mode, and by raw protocol bytes.
// GCC 12 warns of an uninitialised std::function inside libstdc++'s std::regex when building with
// the sanitizers, a false positive in the library's own code: the warning is off for this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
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
  Gdb(const fs::path& gdb, const std::string& elf, int port, const std::vector<std::string>& commands,
      const char* target = "remote", bool mi = false, const std::vector<std::string>& commands_before_target = {}) {
    out_ =
        fs::temp_directory_path() / ("netlamp-gdb-" + std::to_string(::getpid()) + "-" + std::to_string(port) + ".txt");
    // clang-format off
    std::vector<std::string> args = {gdb.string(), "-q", "-batch", "-nx", elf, "-ex", "set pagination off",
                                     "-ex", "set confirm off"};
    if (mi) args.insert(args.begin() + 1, "--interpreter=mi2");  // as an IDE drives it
    // Port 0: GDB on the ELF alone, with no target.
    if (port > 0 && !mi) args.insert(args.end(), {"-x", (fs::path(NETLAMP_SOURCE_DIR) / "sim/gdb/netlamp.gdb").string()});
    for (const std::string& c : commands_before_target) args.insert(args.end(), {"-ex", c});
    if (port > 0) args.insert(args.end(), {"-ex", std::string("target ") + target + " 127.0.0.1:" + std::to_string(port)});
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

// Each watchpoint hit's "Old value = a / New value = b", in order.
std::vector<std::pair<long long, long long>> watch_hits(const std::string& out) {
  static const std::regex hit("Old value = (-?[0-9]+)\nNew value = (-?[0-9]+)\n");
  std::vector<std::pair<long long, long long>> hits;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), hit); it != std::sregex_iterator(); ++it)
    hits.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
  return hits;
}

// The lines x/i $pc prints: "=> 0x8000352 <HAL_Delay(uint32_t)+6>:\tldr\tr3, [r2, #0]".
struct Insn {
  uint32_t addr;
  std::string where;  // the symbol and offset between <>
  std::string mnemonic, operands;
};
std::vector<Insn> current_instructions(const std::string& out) {
  static const std::regex line("=> 0x([0-9a-f]+) <([^>]*)>:\t([a-z.]+)\t?([^\n]*)");
  std::vector<Insn> v;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    v.push_back(Insn{static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)), (*it)[2], (*it)[3], (*it)[4]});
  return v;
}

// Thumb instructions of the M0+ that are 32 bits wide; all others are 16.
unsigned length_of(const Insn& i) {
  for (const char* wide : {"bl", "mrs", "msr", "dsb", "dmb", "isb"})
    if (i.mnemonic == wide) return 4;
  return 2;
}
// Whether the instruction may write the PC (so the next one need not follow it).
bool may_branch(const Insn& i) {
  if (i.mnemonic.rfind("bic", 0) == 0) return false;
  if (i.mnemonic[0] == 'b') return true;  // b, b<cond>, bl, bx, blx
  if (i.mnemonic == "pop") return contains(i.operands, "pc");
  return i.operands.rfind("pc", 0) == 0;  // mov pc, ... and add pc, ...
}

// The steps between consecutive x/i $pc lines: each one instruction (the next in line, a branch
// target, or an exception handler's first instruction), else what was wrong.
std::string check_single_steps(const std::vector<Insn>& seen, int& entries, int& returns) {
  entries = returns = 0;
  for (size_t k = 1; k < seen.size(); ++k) {
    const Insn &a = seen[k - 1], &b = seen[k];
    const bool handler_start = contains(b.where, "Handler") && !contains(b.where, "+");
    if (handler_start && contains(a.where, "Handler") == false) ++entries;
    if (contains(a.where, "Handler") && !contains(b.where, "Handler")) ++returns;
    if (b.addr == a.addr + length_of(a) || may_branch(a) || handler_start) continue;
    char text[200];
    std::snprintf(text, sizeof text, "a step from 0x%08x (%s %s) went to 0x%08x", a.addr, a.mnemonic.c_str(),
                  a.operands.c_str(), b.addr);
    return text;
  }
  return {};
}

// A GDB remote packet, framed.
std::string packet(const std::string& payload) {
  unsigned sum = 0;
  for (const char c : payload) sum += static_cast<unsigned char>(c);
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  return "$" + payload + tail;
}
// One reply packet's payload from the server (acknowledgements before it skipped); "" on a timeout.
std::string read_packet(int fd) {
  std::string got;
  bool closed = false;
  while (!closed) {
    const std::string chunk = receive(fd, 1, closed, std::chrono::seconds(20));
    if (chunk.empty()) return {};
    got += chunk;
    const size_t start = got.find('$');
    const size_t hash = got.find('#', start == std::string::npos ? got.size() : start);
    if (hash != std::string::npos && got.size() >= hash + 3) return got.substr(start + 1, hash - start - 1);
  }
  return {};
}

// The PC in a 'p f' reply (a little-endian word in hex).
uint32_t le_word(const std::string& hex) {
  uint32_t v = 0;
  for (int b = 3; b >= 0 && hex.size() >= 8; --b)
    v = v << 8 | static_cast<uint32_t>(std::stoul(hex.substr(b * 2, 2), nullptr, 16));
  return v;
}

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
  std::string run_gdb(const std::vector<std::string>& commands, int* client = nullptr, const char* target = "remote") {
    Gdb gdb(gdb_path, gdb_elf.empty() ? elf : gdb_elf, gdb_port, commands, target);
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

  // GDB on the image with no target: what it reads from the ELF alone.
  std::string run_gdb_offline(const std::vector<std::string>& commands) {
    Gdb gdb(gdb_path, elf, 0, commands);
    EXPECT_TRUE(gdb.wait_exit().has_value());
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
  std::string gdb_elf;  // the ELF GDB reads, when not the one netlamp-sim runs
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
      "set {unsigned}0x20001800 = 0xc0ffee", "x/wx 0x20001800",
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
  EXPECT_TRUE(contains(out, "0x20001800:\t0x00c0ffee")) << out;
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
  const std::string out = run_gdb(
      {"break HAL_Init", "continue", "monitor reset halt", "info symbol $pc", "continue", "monitor help", "kill"});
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

// A write watchpoint stops after the store, once per store: a tick is counted once while
// watched, on the firmware (uwTick) and on the SysTick fixture (ticks).
TEST_F(GdbSession, WriteWatchpointSeesEveryTickOnceAndTheStopComesAfterTheStore) {
  for (const char* symbol : {"uwTick", "ticks"}) {
    SCOPED_TRACE(symbol);
    elf = std::string(symbol) == "ticks" ? test::fixture_elf("systick.c") : std::string();
    ASSERT_NO_FATAL_FAILURE(start(elf.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--image", elf}));
    // The start-up code clears .bss first: that hit is the first of six.
    const std::string out = run_gdb({"watch " + std::string(symbol), "continue", "continue", "continue", "continue",
                                     "continue", "continue", "kill"});
    const auto hits = watch_hits(out);
    ASSERT_EQ(hits.size(), 6u) << out;
    EXPECT_EQ(hits[0].second, 0) << out;
    for (size_t k = 1; k < hits.size(); ++k) {
      EXPECT_EQ(hits[k].second, hits[k].first + 1) << "hit " << k << ":\n" << out;
      EXPECT_EQ(hits[k].first, hits[k - 1].second) << "a tick went unseen or was counted twice:\n" << out;
    }
    ASSERT_TRUE(sim->wait_exit().has_value());
    elf.clear();
  }
}

// The stop reply as the protocol carries it: watch:ADDR, and the PC of the instruction after the
// store that GDB's disassembly shows in SysTick_Handler.
TEST_F(GdbSession, WatchpointStopReplyNamesTheAddressWithThePcAfterTheStore) {
  ASSERT_NO_FATAL_FAILURE(start());
  // GDB itself, with no target, reads the image: the tick's address and the handler's store.
  const std::string image = run_gdb_offline({"p/x &uwTick", "disassemble SysTick_Handler"});
  const size_t at = image.find("$1 = 0x");
  ASSERT_NE(at, std::string::npos) << image;
  const uint32_t tick = static_cast<uint32_t>(std::stoul(image.substr(at + 7), nullptr, 16));
  static const std::regex store("0x([0-9a-f]+) <\\+[0-9]+>:\\tstr\\t");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(image, m, store)) << image;
  const uint32_t after_store = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)) + 2;

  const int fd = connect_loopback(gdb_port);
  ASSERT_GE(fd, 0);
  char z2[40];
  std::snprintf(z2, sizeof z2, "Z2,%x,4", tick);
  const auto ask = [&](const std::string& payload) {
    EXPECT_EQ(::send(fd, packet(payload).data(), packet(payload).size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(packet(payload).size()));
    return read_packet(fd);
  };
  EXPECT_EQ(ask(z2), "OK");
  char reply[48];
  std::snprintf(reply, sizeof reply, "T05watch:%x;thread:1;", tick);
  // .bss clearing, then two ticks; each stop is after the store, each resume runs on from there.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ask("c"), reply) << "stop " << k;
    if (k > 0) {
      EXPECT_EQ(le_word(ask("pf")), after_store) << "stop " << k;
    }
  }
  ::close(fd);
}

// On the SysTick fixture, whose handler loads `ticks`, adds one and stores it: a read watchpoint
// stops after the load (once per tick), an access watchpoint after the load and after the store.
TEST_F(GdbSession, ReadAndAccessWatchpointsStopAtTheHandlersLoadAndStore) {
  elf = test::fixture_elf("systick.c");
  ASSERT_NO_FATAL_FAILURE(start({"--image", elf}));
  const std::string out =
      run_gdb({"break check_registers", "continue", "delete", "rwatch ticks", "continue", "p ticks", "continue",
               "p ticks", "delete", "awatch ticks", "continue", "continue", "continue", "kill"});
  static const std::regex read_hit("Hardware read watchpoint 2: ticks\n\nValue = ([0-9]+)\n");
  std::vector<long> reads;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), read_hit); it != std::sregex_iterator(); ++it)
    reads.push_back(std::stol((*it)[1]));
  ASSERT_EQ(reads.size(), 2u) << out;
  EXPECT_EQ(reads[1], reads[0] + 1) << "one read a tick:\n" << out;
  // The access watchpoint, armed right after a load: that tick's store (Old value = n, New value
  // = n+1), the next tick's load (Value = n+1), its store.
  const size_t access = out.find("Hardware access (read/write) watchpoint 3: ticks");
  ASSERT_NE(access, std::string::npos) << out;
  const std::string tail = out.substr(access);
  const auto writes = watch_hits(tail);
  ASSERT_EQ(writes.size(), 2u) << tail;
  EXPECT_EQ(writes[0].second, writes[0].first + 1) << tail;
  EXPECT_EQ(writes[1].first, writes[0].second) << tail;
  EXPECT_EQ(writes[1].second, writes[1].first + 1) << tail;
  EXPECT_TRUE(contains(tail, "\nValue = " + std::to_string(writes[0].second) + "\n")) << tail;
}

// Armed once the module is up (Ctrl-C), the watchpoint on the USART1 ring's head stops at the
// request's first byte, inside the receive interrupt's handler.
TEST_F(GdbSession, WatchpointOnTheModuleRingHeadStopsInsideTheUsart1Handler) {
  ASSERT_NO_FATAL_FAILURE(start());
  Gdb gdb(gdb_path, elf, gdb_port,
          {"continue", "watch wifi_rx_ring.Head", "continue", "info symbol $pc", "delete", "detach"});
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (!brought_up(sim->out()) && sim->running() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(brought_up(sim->out())) << sim->out() << sim->err();
  gdb.interrupt();
  const int client = send_request();
  ASSERT_TRUE(gdb.wait_exit().has_value()) << gdb.output();
  const std::string out = gdb.output();
  const auto hits = watch_hits(out);
  ASSERT_EQ(hits.size(), 1u) << out;
  // Head counts every byte the interrupt stored (it never wraps back to the ring's size).
  EXPECT_EQ(hits[0].second, hits[0].first + 1) << "one byte stored:\n" << out;
  static const std::regex where("\n(\\w+IRQHandler)[^\n]* in section \\.text");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, where)) << "the hit is reported inside the handler:\n" << out;
  EXPECT_EQ(response_of(client), kLedOnResponse) << sim->err() << "\nconsole:\n" << sim->out();
}

// SysTick pended by the debugger (ICSR.PENDSTSET) before 200 steps: the first step enters the
// handler, later ones return from it; every step is one instruction, checked against the
// disassembly before it. On the firmware (in HAL_Delay's loop) and on the SysTick fixture.
TEST_F(GdbSession, StepiIsOneInstructionAcrossAnInterruptEntryAndReturn) {
  for (const char* where : {"HAL_Delay", "check_registers"}) {
    SCOPED_TRACE(where);
    elf = std::string(where) == "check_registers" ? test::fixture_elf("systick.c") : std::string();
    ASSERT_NO_FATAL_FAILURE(start(elf.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--image", elf}));
    std::vector<std::string> commands = {"break " + std::string(where), "continue", "delete",
                                         "set {unsigned}0xE000ED04 = 0x04000000"};
    for (int k = 0; k < 200; ++k) commands.insert(commands.end(), {"x/i $pc", "stepi"});
    commands.insert(commands.end(), {"x/i $pc", "kill"});
    const std::string out = run_gdb(commands);
    const std::vector<Insn> seen = current_instructions(out);
    ASSERT_EQ(seen.size(), 201u) << out;
    int entries = 0, returns = 0;
    EXPECT_EQ(check_single_steps(seen, entries, returns), "") << out;
    EXPECT_EQ(entries, 1) << "the pending SysTick is entered on the first step:\n" << out;
    EXPECT_TRUE(contains(seen[1].where, "SysTick_Handler")) << out;
    EXPECT_EQ(returns, 1) << out;
    ASSERT_TRUE(sim->wait_exit().has_value());
    elf.clear();
  }
}

// With --guest-errors=fatal, GDB reads 8 words at the start of every peripheral range of the
// memory map (write-only registers, holes and unclocked blocks among them): the firmware is
// not blamed, the board runs on and answers.
TEST_F(GdbSession, ReadingEveryPeripheralBlockIsADebugAccessNotTheFirmwares) {
  ASSERT_NO_FATAL_FAILURE(start({"--guest-errors", "fatal"}));
  const std::string map = run_gdb({"info mem", "detach"});
  static const std::regex region("\\n[0-9]+ +y +\\t?0x([0-9a-f]+) 0x([0-9a-f]+) rw ");
  std::vector<std::string> commands;
  for (auto it = std::sregex_iterator(map.begin(), map.end(), region); it != std::sregex_iterator(); ++it) {
    const unsigned long start = std::stoul((*it)[1], nullptr, 16), end = std::stoul((*it)[2], nullptr, 16);
    const unsigned long words = std::min(8ul, (end - start) / 4);  // SysTick's block has 4
    if (start >= 0x40000000u) commands.push_back("x/" + std::to_string(words) + "xw 0x" + std::string((*it)[1]));
  }
  ASSERT_GE(commands.size(), 8u) << "the memory map lists the peripherals:\n" << map;
  commands.push_back("detach");
  int client = -1;
  const std::string out = run_gdb(commands, &client);
  EXPECT_FALSE(contains(out, "Cannot access memory")) << out;
  EXPECT_TRUE(contains(out, "0x50000000:")) << out;
  EXPECT_EQ(response_of(client), kLedOnResponse) << sim->err() << "\\nconsole:\\n" << sim->out();
  EXPECT_FALSE(contains(sim->err(), "guest error")) << sim->err();
  EXPECT_FALSE(contains(sim->err(), "halted")) << sim->err();
}

// netlamp-sim runs a fixture; GDB loads the firmware with its default settings (the memory
// map's flash, programmed with the flash packets), compares, resets and lets it run: the
// firmware brings the module up and answers. The system registers read as numbers.
TEST_F(GdbSession, LoadProgramsTheFirmwareIntoFlashAndItRunsAfterAResetHalt) {
  elf = test::fixture_elf("systick.c");
  gdb_elf = default_image_path().string();
  ASSERT_TRUE(fs::exists(gdb_elf)) << "no firmware image at " << gdb_elf << ": build it first with `make image`";
  ASSERT_NO_FATAL_FAILURE(start({"--image", elf}));
  int client = -1;
  const std::string out = run_gdb({"info mem", "load", "compare-sections", "monitor reset halt", "info symbol $pc",
                                   "p $primask", "p $msp == *(void **)0x08000000", "p $control", "p/x $psp",
                                   "set $primask = 1", "p $primask", "set $primask = 0", "detach"},
                                  &client);
  EXPECT_TRUE(contains(out, "0x08000000 0x08010000 flash blocksize 0x80")) << out;
  EXPECT_TRUE(contains(out, "0x20000000 0x20002000 rw")) << out;
  EXPECT_TRUE(contains(out, "Loading section .text")) << out;
  EXPECT_TRUE(contains(out, "Start address 0x")) << out;
  EXPECT_FALSE(contains(out, "MIS-MATCHED")) << out;
  EXPECT_TRUE(contains(out, "Section .text, range")) << out;
  EXPECT_TRUE(contains(out, "Reset_Handler in section .text")) << "GDB sees the reset state:\n" << out;
  EXPECT_TRUE(contains(out, "$1 = 0\n")) << out;
  EXPECT_TRUE(contains(out, "$2 = true\n")) << "MSP holds the vector table's stack top:\n" << out;
  EXPECT_TRUE(contains(out, "$3 = 0\n")) << out;
  EXPECT_TRUE(contains(out, "$4 = 0x")) << out;
  EXPECT_TRUE(contains(out, "$5 = 1\n")) << out;
  EXPECT_EQ(response_of(client), kLedOnResponse) << sim->err() << "\nconsole:\n" << sim->out();
}

// The extended protocol's run: starti resets the board, and GDB shows the reset state.
TEST_F(GdbSession, StartiInExtendedModeResetsAndShowsTheResetVector) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string out =
      run_gdb({"break HAL_Init", "continue", "starti", "info symbol $pc", "p $sp == *(void **)0", "kill", "detach"},
              nullptr, "extended-remote");
  EXPECT_TRUE(contains(out, "Breakpoint 1, HAL_Init")) << out;
  EXPECT_TRUE(contains(out, "Reset_Handler in section .text")) << out;
  EXPECT_TRUE(contains(out, "$1 = true")) << out;
  EXPECT_EQ(sim->out().find("CIPSERVER"), std::string::npos);
}

// .vscode/launch.json as VS Code's C/C++ extension runs it: its pre-launch task's netlamp-sim
// command, the task's end pattern against what netlamp-sim says, then gdb-multiarch in MI mode
// with the configuration's set-up commands, attached to the server's address.
TEST_F(GdbSession, VsCodeLaunchConfigurationStartsTheServerAndAttachesGdbThroughMi) {
  const fs::path root(NETLAMP_SOURCE_DIR);
  const auto launch = nlohmann::json::parse(read_text(root / ".vscode/launch.json"));
  const auto tasks = nlohmann::json::parse(read_text(root / ".vscode/tasks.json"));
  const auto& config = launch.at("configurations").at(0);
  EXPECT_EQ(config.at("type"), "cppdbg");
  EXPECT_EQ(config.at("miDebuggerPath"), "gdb-multiarch");
  EXPECT_EQ(config.at("program"), "${workspaceFolder}/build/arm/netlamp.elf");
  const std::string address = config.at("miDebuggerServerAddress");
  const std::string port = address.substr(address.find(':') + 1);
  const nlohmann::json* task = nullptr;
  for (const auto& t : tasks.at("tasks"))
    if (t.at("label") == config.at("preLaunchTask")) task = &t;
  ASSERT_NE(task, nullptr) << "no task " << config.at("preLaunchTask");
  // The task's command, with the server on a free port and the dashboard on none of its own.
  std::istringstream words(task->at("command").get<std::string>());
  std::vector<std::string> argv{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[0], "build/host/netlamp-sim");
  const auto gdb_arg = std::find(argv.begin(), argv.end(), "--gdb");
  ASSERT_TRUE(gdb_arg != argv.end() && gdb_arg + 1 != argv.end());
  EXPECT_EQ(*(gdb_arg + 1), port) << "the task's server and the configuration's address differ";
  std::vector<std::string> extra;
  for (size_t k = 1; k < argv.size(); ++k) {
    if (argv[k] == "--gdb" || argv[k] == "--web-port") ++k;
    else extra.push_back(argv[k]);
  }
  ASSERT_NO_FATAL_FAILURE(start(extra));
  // VS Code waits for the end pattern before it starts GDB: it must match what netlamp-sim says.
  std::string said = sim->err();
  const std::string actual = "127.0.0.1:" + std::to_string(gdb_port);
  said.replace(said.find(actual), actual.size(), "127.0.0.1:" + port);
  const std::string ends = task->at("problemMatcher").at("background").at("endsPattern");
  EXPECT_TRUE(std::regex_search(said, std::regex(ends))) << ends << " in:\n" << said;

  std::vector<std::string> setup;
  for (const auto& c : config.at("setupCommands")) {
    std::string text = c.at("text");
    const std::string folder = "${workspaceFolder}";
    if (const size_t at = text.find(folder); at != std::string::npos) text.replace(at, folder.size(), root.string());
    if (!c.value("ignoreFailures", false)) setup.push_back(text);
  }
  Gdb gdb(gdb_path, elf, gdb_port,
          {"info symbol $pc", "monitor reset halt", "p ((unsigned)$pc | 1) == *(unsigned *)4", "kill"}, "remote", true,
          setup);
  ASSERT_TRUE(gdb.wait_exit().has_value()) << gdb.output();
  const std::string out = gdb.output();
  EXPECT_TRUE(contains(out, "~\"Reset_Handler in section .text\\n\"")) << out;
  EXPECT_TRUE(contains(out, "~\"$1 = true\\n\"")) << out;
  EXPECT_FALSE(contains(out, "^error")) << out;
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
// does not end (exit 3) but waits for the debugger. GDB's $pc is the PC of the message, and for
// a fixture's fault the faulting instruction's (its label fault_here, after other instructions of
// the same block).
TEST_P(GdbHalt, ReportedWithTheSignalThatFitsOnTheFaultingInstructionAndTheRunGoesOn) {
  const HaltCase& c = GetParam();
  std::vector<std::string> extra;
  if (c.fixture_define != nullptr) elf = test::fixture_elf("faults.c", {c.fixture_define});
  if (c.fault != nullptr) extra = {"--fault", c.fault};
  if (!elf.empty()) extra.insert(extra.end(), {"--image", elf});
  ASSERT_NO_FATAL_FAILURE(start(extra));
  // On a fixture, first at a breakpoint on the faulting instruction: the registers there are
  // those the halt leaves (the fault comes in the step GDB makes over the breakpoint).
  std::vector<std::string> commands = {"continue",       "p/x $pc",  "info address fault_here",
                                       "info registers", "continue", "kill"};
  // r3 takes a value that a load into it would change.
  if (c.fixture_define != nullptr)
    commands.insert(commands.begin(), {"break fault_here", "continue", "set $r3 = 0x5a5a5a5a", "info registers"});
  const std::string out = run_gdb(commands);
  EXPECT_TRUE(contains(out, std::string("Program received signal ") + c.signal)) << out;
  EXPECT_TRUE(contains(out, std::string("the firmware halted: ") + c.message)) << out;
  EXPECT_EQ(sim->wait_exit(), 0) << sim->err();
  EXPECT_TRUE(contains(sim->err(), std::string("netlamp-sim: the firmware halted: ") + c.message)) << sim->err();
  std::smatch said, pc, label;
  ASSERT_TRUE(std::regex_search(out, said, std::regex("at PC 0x([0-9A-F]+)"))) << out;
  ASSERT_TRUE(std::regex_search(out, pc, std::regex("\\$1 = 0x([0-9a-f]+)"))) << out;
  EXPECT_EQ(std::stoul(said[1], nullptr, 16), std::stoul(pc[1], nullptr, 16)) << out;
  if (c.fixture_define != nullptr) {
    ASSERT_TRUE(std::regex_search(out, label, std::regex("\"fault_here\" is at 0x([0-9a-f]+)"))) << out;
    EXPECT_EQ(std::stoul(label[1], nullptr, 16), std::stoul(pc[1], nullptr, 16)) << out;
    // "info registers" from r0 to xpsr, at the breakpoint and after the halt.
    static const std::regex regs("\nr0 [^]*?\nxpsr [^\n]*");
    std::vector<std::string> dumps;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), regs); it != std::sregex_iterator(); ++it)
      dumps.push_back(it->str());
    ASSERT_EQ(dumps.size(), 2u) << out;
    EXPECT_EQ(dumps[0], dumps[1]) << "the halt left registers other than the faulting instruction found";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Halts, GdbHalt,
    ::testing::Values(
        HaltCase{"UnmappedRead", "FAULT_UNMAPPED_READ", nullptr, "SIGSEGV", "access to an unmapped address: read of 4"},
        HaltCase{"UnmappedWrite", "FAULT_UNMAPPED_WRITE", nullptr, "SIGSEGV",
                 "access to an unmapped address: write of 4"},
        HaltCase{"PeripheralGap", "FAULT_PERIPHERAL_GAP", nullptr, "SIGSEGV",
                 "access to an unmapped address: read of unmapped address"},
        HaltCase{"FlashWrite", "FAULT_FLASH_WRITE", nullptr, "SIGSEGV", "hard fault: write of 4 bytes to flash"},
        HaltCase{"UndefinedInstruction", "FAULT_UDF", nullptr, "SIGILL", "hard fault: undefined instruction 0xDE42"},
        HaltCase{"ErrorHandlerLoop", nullptr, "hsi", "SIGABRT", "endless loop with interrupts masked"}),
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
      {"$Z5,20000000,4#9d", "+$#00"},   // no point of type 5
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

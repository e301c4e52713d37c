// netlamp-sim's GDB server: the listener, the client's socket and the core's hold and release.
#include "sim/gdb/debug_session.h"

#include <netinet/in.h>  // IPPROTO_TCP
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/core/loopback.h"

namespace sim::gdb {

namespace {

constexpr size_t kReadChunk = 4096;
// A client that takes this long to accept a reply is gone.
constexpr int kSendTimeoutMs = 2000;

}  // namespace

// The Target over the back end's debug interface (the ARM image's): registers by the
// description's numbers, which are the engine's Unicorn numbers there.
class DebugSession::ArmTarget : public Target {
 public:
  explicit ArmTarget(DebugBackend& b) : b_(b) {}
  // The engine's xPSR leaves out the Thumb bit (EPSR.T), which a Cortex-M always has set while it runs.
  uint32_t read_register(unsigned n) override { return b_.reg(kRegs[n]) | (n == kXpsr ? kThumbBit : 0); }
  void write_register(unsigned n, uint32_t value) override { b_.set_reg(kRegs[n], value); }
  bool read_memory(uint32_t addr, std::span<uint8_t> out) override { return b_.debug_read(addr, out); }
  bool write_memory(uint32_t addr, std::span<const uint8_t> bytes) override { return b_.debug_write(addr, bytes); }
  // Flash (128-byte pages) and RAM; the boot alias of flash at 0 as ROM (GDB programs flash at its
  // own address); the peripherals, one range for each run of adjacent blocks of the bus.
  std::vector<Region> memory_map() override {
    const DebugBackend::MemoryLayout m = b_.memory_layout();
    std::vector<Region> map = {{Region::Kind::kRom, 0, m.flash_size},
                               {Region::Kind::kFlash, m.flash_base, m.flash_size, m.flash_page},
                               {Region::Kind::kRam, m.ram_base, m.ram_size}};
    for (const Bus::Region& r : b_.bus_regions()) {
      Region& last = map.back();
      if (last.start >= m.ram_base + m.ram_size && last.start + last.length == r.base) last.length += r.size;
      else map.push_back(Region{Region::Kind::kRam, r.base, r.size});
    }
    return map;
  }
  bool insert_breakpoint(uint32_t addr) override { return b_.add_breakpoint(addr); }
  bool remove_breakpoint(uint32_t addr) override { return b_.remove_breakpoint(addr); }
  bool insert_watchpoint(uint32_t addr, uint32_t len, Watch kind) override {
    return b_.add_watchpoint(addr, len, static_cast<DebugBackend::WatchKind>(kind));
  }
  bool remove_watchpoint(uint32_t addr, uint32_t len, Watch kind) override {
    return b_.remove_watchpoint(addr, len, static_cast<DebugBackend::WatchKind>(kind));
  }
  void reset() override { b_.reset(); }

 private:
  static constexpr int kRegs[Target::kRegisters] = {
      UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,     UC_ARM_REG_R3, UC_ARM_REG_R4,   UC_ARM_REG_R5,
      UC_ARM_REG_R6,  UC_ARM_REG_R7,      UC_ARM_REG_R8,     UC_ARM_REG_R9, UC_ARM_REG_R10,  UC_ARM_REG_R11,
      UC_ARM_REG_R12, UC_ARM_REG_SP,      UC_ARM_REG_LR,     UC_ARM_REG_PC, UC_ARM_REG_XPSR, UC_ARM_REG_MSP,
      UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_CONTROL};
  static constexpr unsigned kXpsr = 16;
  static constexpr uint32_t kThumbBit = 1u << 24;
  DebugBackend& b_;
};

static_assert(static_cast<int>(Target::Watch::kWrite) == static_cast<int>(DebugBackend::WatchKind::kWrite) &&
              static_cast<int>(Target::Watch::kRead) == static_cast<int>(DebugBackend::WatchKind::kRead) &&
              static_cast<int>(Target::Watch::kAccess) == static_cast<int>(DebugBackend::WatchKind::kAccess));

DebugSession::DebugSession(DebugBackend& backend, int port, std::string& error)
    : backend_(backend), target_(std::make_unique<ArmTarget>(backend)) {
  const LoopbackListener l = listen_loopback(port, 4, "--gdb", error);
  listen_ = l.fd;
  port_ = l.port;
}

DebugSession::~DebugSession() {
  if (client_ >= 0) ::close(client_);
  if (listen_ >= 0) ::close(listen_);
}

bool DebugSession::held() const {
  if (client_ < 0) return waiting_for_first_;
  return server_->run_state() != Server::RunState::kRunning;
}

bool DebugSession::may_run(std::chrono::milliseconds wait) {
  if (kill_) return false;
  const std::chrono::milliseconds w = held() ? wait : std::chrono::milliseconds(0);
  if (client_ < 0) accept_client(w);
  else read_client(w);
  accept_client(std::chrono::milliseconds(0));  // a second client is turned away
  if (held()) {
    running_ = false;
  } else if (!running_) {
    backend_.debug_resume();
    running_ = true;
  }
  return !held() && !kill_;
}

void DebugSession::accept_client(std::chrono::milliseconds wait) {
  if (listen_ < 0) return;
  if (wait.count() > 0) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  }
  const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  if (client_ >= 0) {
    std::fprintf(stderr, "netlamp-sim: a second debugger tried to attach; one at a time: refused\n");
    ::close(fd);
    return;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // replies are small and awaited
  client_ = fd;
  server_ = std::make_unique<Server>(*target_);
  backend_.set_debugging(true);
  waiting_for_first_ = false;
  std::fprintf(stderr, "netlamp-sim: debugger attached on 127.0.0.1:%d; the core is held at pc 0x%08X\n", port_,
               backend_.pc());
}

void DebugSession::read_client(std::chrono::milliseconds wait) {
  pollfd p{client_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return drop_client("disconnected");
    }
    if (n < 0) break;
    server_->receive(std::string_view(buf, static_cast<size_t>(n)));
    while (server_->run_state() == Server::RunState::kStepping) step();
    flush();
    if (client_ < 0) return;
    // GDB closes the connection right after 'k' and 'D': those count, not the close.
    if (server_->kill_requested()) {
      kill_ = true;
      std::fprintf(stderr, "netlamp-sim: killed by the debugger\n");
      return;
    }
    if (server_->detached()) return drop_client("detached");
  }
}

void DebugSession::step() {
  backend_.debug_step();
  if (backend_.halted()) {
    const Stop stop = stop_for(backend_.halt());
    std::fprintf(stderr, "netlamp-sim: %s\n", stop.message.c_str());
    server_->report_stop(stop);
  } else {
    server_->report_stop(stop_for_debug());
  }
}

void DebugSession::after_slice() {
  if (client_ < 0 || !running_) return;
  Stop stop;
  if (backend_.debug_stop().kind != DebugBackend::DebugStop::Kind::kNone) {
    stop = stop_for_debug();
  } else if (backend_.halted()) {
    stop = stop_for(backend_.halt());
    std::fprintf(stderr, "netlamp-sim: %s\n", stop.message.c_str());
  } else {
    return;
  }
  server_->report_stop(stop);
  running_ = false;
  flush();
}

Stop DebugSession::stop_for_debug() const {
  const DebugBackend::DebugStop& d = backend_.debug_stop();
  switch (d.kind) {
    case DebugBackend::DebugStop::Kind::kBreakpoint: return Stop{kSigTrap, Stop::Cause::kBreakpoint, d.addr, {}};
    case DebugBackend::DebugStop::Kind::kWatchpoint:
      return Stop{kSigTrap, Stop::Cause::kWatchpoint, d.addr, {}, static_cast<Target::Watch>(d.watch)};
    case DebugBackend::DebugStop::Kind::kStep:
    case DebugBackend::DebugStop::Kind::kNone: break;
  }
  return Stop{};
}

// The signals are this server's choice (UNVERIFIED against a probe's, which sees a lock-up or a
// HardFault handler rather than the back end's diagnosis): SIGSEGV for an access nothing answers
// and for a fault, SIGILL for an undefined instruction, SIGABRT for a loop that can never end
// (Error_Handler with interrupts masked, an unexpected interrupt in Default_Handler), SIGBUS for
// an access the chip would not accept (--guest-errors=fatal).
Stop DebugSession::stop_for(const Halt& halt) {
  Stop stop;
  switch (halt.reason) {
    case Halt::Reason::kUnmappedAccess: stop.signal = kSigSegv; break;
    case Halt::Reason::kHardFault:
      stop.signal = halt.text.find("undefined instruction") != std::string::npos ? kSigIll : kSigSegv;
      break;
    case Halt::Reason::kGuestError: stop.signal = kSigBus; break;
    case Halt::Reason::kMaskedLoop:
    case Halt::Reason::kDefaultHandler: stop.signal = kSigAbrt; break;
    case Halt::Reason::kReturned:
    case Halt::Reason::kNone: stop.signal = kSigTrap; break;
  }
  stop.message = "the firmware halted: " + halt.text;
  return stop;
}

void DebugSession::flush() {
  if (client_ < 0 || server_ == nullptr) return;
  const std::string out = server_->take_output();
  size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(client_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{client_, POLLOUT, 0};
      if (::poll(&p, 1, kSendTimeoutMs) > 0) continue;
    }
    return drop_client("stopped reading (connection dropped)");
  }
}

void DebugSession::drop_client(const char* why) {
  ::close(client_);
  client_ = -1;
  server_.reset();
  backend_.set_debugging(false);  // its breakpoints and watchpoints go with it
  std::fprintf(stderr, "netlamp-sim: debugger %s; the board runs on\n", why);
}

}  // namespace sim::gdb

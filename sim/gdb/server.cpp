// GDB remote serial protocol: the commands of an all-stop session with one thread.
#include "sim/gdb/server.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sim::gdb {

namespace {

constexpr const char* kSupported =
    "PacketSize=1000;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;QStartNoAckMode+;"
    "vContSupported+";
// Longest memory read: its hex must fit a reply of PacketReader::kMaxPayload. A write is as long
// as its packet can be (PacketSize, the same figure).
constexpr uint32_t kMaxMemory = PacketReader::kMaxPayload / 2;

constexpr const char* kMonitorHelp =
    "netlamp-sim monitor commands:\n"
    "  monitor reset halt   reset the core; it stays held at the reset vector\n"
    "  monitor reset        the same (the core runs again at the next continue)\n"
    "  (with target extended-remote, 'run' resets too, and GDB then shows the reset state)\n"
    "  monitor help         this text\n";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// "addr,len" with an optional tail after `end` (':' data, ';' conditions).
struct Range {
  uint32_t addr = 0, len = 0;
  std::string_view rest;
};
std::optional<Range> parse_range(std::string_view args, char end) {
  const size_t comma = args.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const size_t stop = args.find(end, comma);
  const auto addr = parse_number(args.substr(0, comma));
  const auto len = parse_number(args.substr(comma + 1, stop == std::string_view::npos ? stop : stop - comma - 1));
  if (!addr || !len) return std::nullopt;
  return Range{*addr, *len, stop == std::string_view::npos ? std::string_view() : args.substr(stop + 1)};
}

std::string hex_number(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

}  // namespace

Server::Server(Target& target) : target_(target) {}

const std::string& Server::target_xml() {
  static const std::string xml = [] {
    static constexpr const char* kNames[Target::kRegisters] = {"r0", "r1", "r2",   "r3",  "r4",  "r5",      "r6",
                                                               "r7", "r8", "r9",   "r10", "r11", "r12",     "sp",
                                                               "lr", "pc", "xpsr", "msp", "psp", "primask", "control"};
    std::string s =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>arm</architecture>\n"
        "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (unsigned n = 0; n < Target::kRegisters; ++n) {
      if (n == Target::kCoreRegisters) s += "  </feature>\n  <feature name=\"org.gnu.gdb.arm.m-system\">\n";
      const char* type = n == 13 || n == 17 || n == 18 ? "data_ptr"
                         : n == 15                     ? "code_ptr"
                         : n == 14 || n == 16          ? "int"
                                                       : "uint32";
      s += "    <reg name=\"" + std::string(kNames[n]) + "\" bitsize=\"32\" regnum=\"" + std::to_string(n) +
           "\" type=\"" + type + "\" group=\"" + (n < Target::kCoreRegisters ? "general" : "system") + "\"/>\n";
    }
    s += "  </feature>\n</target>\n";
    return s;
  }();
  return xml;
}

std::string Server::memory_map_xml() {
  std::string s =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  char line[160];
  for (const Target::Region& r : target_.memory_map()) {
    const char* kind = r.kind == Target::Region::Kind::kFlash ? "flash"
                       : r.kind == Target::Region::Kind::kRom ? "rom"
                                                              : "ram";
    std::snprintf(line, sizeof line, "  <memory type=\"%s\" start=\"0x%08x\" length=\"0x%x\"", kind, r.start, r.length);
    s += line;
    if (r.kind == Target::Region::Kind::kFlash) {
      std::snprintf(line, sizeof line, ">\n    <property name=\"blocksize\">0x%x</property>\n  </memory>\n", r.block);
      s += line;
    } else {
      s += "/>\n";
    }
  }
  return s + "</memory-map>\n";
}

std::string Server::stop_reply(const Stop& stop, bool hardware) {
  char head[8];
  switch (stop.cause) {
    case Stop::Cause::kBreakpoint:
      std::snprintf(head, sizeof head, "T%02x", stop.signal & 0xFF);
      return std::string(head) + (hardware ? "hwbreak:;" : "swbreak:;") + "thread:1;";
    case Stop::Cause::kWatchpoint:
      std::snprintf(head, sizeof head, "T%02x", stop.signal & 0xFF);
      return std::string(head) +
             (stop.watch == Target::Watch::kRead     ? "rwatch:"
              : stop.watch == Target::Watch::kAccess ? "awatch:"
                                                     : "watch:") +
             hex_number(stop.addr) + ";thread:1;";
    case Stop::Cause::kSignal: break;
  }
  std::snprintf(head, sizeof head, "S%02x", stop.signal & 0xFF);
  return head;
}

void Server::receive(std::string_view bytes) {
  std::vector<PacketReader::Event> events;
  reader_.feed(bytes, events);
  using Kind = PacketReader::Event::Kind;
  for (const PacketReader::Event& e : events) {
    switch (e.kind) {
      case Kind::kPacket:
        if (ack_mode_) out_ += '+';
        on_packet(e.payload);
        break;
      case Kind::kBadPacket:
        if (ack_mode_) out_ += '-';
        break;
      case Kind::kTooLong:
        if (ack_mode_) out_ += '+';
        send("E01");
        break;
      case Kind::kInterrupt:
        if (run_state_ != RunState::kHeld) report_stop(Stop{kSigInt, Stop::Cause::kSignal, 0, {}});
        break;
      case Kind::kNack: out_ += last_sent_; break;
      case Kind::kAck: break;
    }
  }
}

std::string Server::take_output() { return std::exchange(out_, std::string()); }

void Server::send(std::string_view payload) {
  last_sent_ = frame(payload);
  out_ += last_sent_;
}

void Server::console(std::string_view text) { send("O" + to_hex(text)); }

void Server::report_stop(const Stop& stop) {
  if (run_state_ == RunState::kHeld) return;
  if (!stop.message.empty()) console(stop.message + "\n");
  run_state_ = RunState::kHeld;
  last_stop_ = stop;
  const auto bp = breakpoints_.find(stop.addr);
  send(stop_reply(stop, stop.cause == Stop::Cause::kBreakpoint && bp != breakpoints_.end() && bp->second));
}

void Server::on_packet(std::string_view packet) {
  if (std::optional<std::string> reply = handle(packet)) send(*reply);
}

std::optional<std::string> Server::handle(std::string_view packet) {
  if (packet.empty()) return std::string();
  const std::string_view args = packet.substr(1);
  switch (packet[0]) {
    case '?': return stop_reply(last_stop_, false);
    case 'g': return read_registers();
    case 'G': return write_registers(args);
    case 'p': return read_register(args);
    case 'P': return write_register(args);
    case 'm': return read_memory(args);
    case 'M': return write_memory(args, false);
    case 'X': return write_memory(args, true);
    case 'c':
    case 's':
      if (!args.empty()) {
        const auto addr = parse_number(args);
        if (!addr) return std::string("E01");
        target_.write_register(15, *addr);
      }
      return resume(packet[0]);
    case 'C':
    case 'S': {
      // The signal is dropped: nothing here delivers one to the firmware.
      const size_t semi = args.find(';');
      if (semi != std::string_view::npos) {
        const auto addr = parse_number(args.substr(semi + 1));
        if (!addr) return std::string("E01");
        target_.write_register(15, *addr);
      }
      return resume(packet[0] == 'C' ? 'c' : 's');
    }
    case 'v':
      if (packet == "vCont?") return std::string("vCont;c;C;s;S");
      if (packet.starts_with("vCont;")) return v_cont(packet.substr(6));
      if (packet.starts_with("vKill")) {
        // In extended mode GDB kills before each run and may stay: the board is only reset then.
        if (extended_) reset_core();
        else kill_ = true;
        return std::string("OK");
      }
      if (packet.starts_with("vRun")) {  // extended mode's run: the image is the one loaded
        reset_core();
        return stop_reply(last_stop_, false);
      }
      if (packet.starts_with("vFlash")) return flash(packet.substr(6));
      return std::string();
    case 'Z':
    case 'z': return point(packet);
    case 'D':
      detached_ = true;
      run_state_ = RunState::kRunning;
      return std::string("OK");
    case 'k':
      if (extended_) {
        reset_core();
        return std::nullopt;
      }
      kill_ = true;
      return std::nullopt;
    case '!': extended_ = true; return std::string("OK");
    case 'R': reset_core(); return std::nullopt;  // extended mode's restart: no reply
    case 'H':
    case 'T': return std::string("OK");
    case 'q':
    case 'Q': return query(packet);
    default: return std::string();
  }
}

std::string Server::query(std::string_view packet) {
  if (packet.starts_with("qSupported")) return kSupported;
  if (packet == "QStartNoAckMode") {
    ack_mode_ = false;  // its '+' is already out; nothing after this is acknowledged
    return "OK";
  }
  if (packet.starts_with("qXfer:features:read:")) return features(packet.substr(20));
  if (packet.starts_with("qXfer:memory-map:read::")) return xfer(memory_map_xml(), packet.substr(23));
  if (packet.starts_with("qAttached")) return "1";
  if (packet == "qC") return "QC1";
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  if (packet.starts_with("qRcmd,")) return monitor(packet.substr(6));
  if (packet.starts_with("qSymbol")) return "OK";
  return {};
}

std::string Server::features(std::string_view args) {
  const size_t colon = args.find(':');
  if (colon == std::string_view::npos || args.substr(0, colon) != "target.xml") return "E00";
  return xfer(target_xml(), args.substr(colon + 1));
}

// "offset,length" of an object: 'm' and a part, 'l' and the last part.
std::string Server::xfer(const std::string& object, std::string_view range_text) {
  const auto range = parse_range(range_text, ':');
  if (!range) return "E01";
  if (range->addr >= object.size()) return "l";
  const std::string_view chunk = std::string_view(object).substr(range->addr, std::min(range->len, kMaxMemory));
  return (range->addr + chunk.size() >= object.size() ? "l" : "m") + escape_binary(chunk);
}

// The registers in 'g' order; a 'G' may end after the core's.
std::string Server::read_registers() {
  std::string s;
  for (unsigned n = 0; n < Target::kRegisters; ++n) s += le_hex32(target_.read_register(n));
  return s;
}

std::string Server::write_registers(std::string_view hex) {
  uint32_t values[Target::kRegisters];
  unsigned count = 0;
  size_t at = 0;
  while (count < Target::kRegisters && at < hex.size()) {
    const auto v = hex.size() - at >= 8 ? parse_le_hex32(hex.substr(at, 8)) : std::nullopt;
    if (!v) return "E01";
    values[count++] = *v;
    at += 8;
  }
  if (at != hex.size() || count < Target::kCoreRegisters) return "E01";
  for (unsigned n = 0; n < count; ++n) target_.write_register(n, values[n]);
  return "OK";
}

std::string Server::read_register(std::string_view args) {
  const auto n = parse_number(args);
  if (!n || *n >= Target::kRegisters) return "E00";
  return le_hex32(target_.read_register(*n));
}

std::string Server::write_register(std::string_view args) {
  const size_t eq = args.find('=');
  if (eq == std::string_view::npos) return "E01";
  const auto n = parse_number(args.substr(0, eq));
  if (!n || *n >= Target::kRegisters) return "E01";
  const auto v = parse_le_hex32(args.substr(eq + 1));
  if (!v) return "E01";
  target_.write_register(*n, *v);
  return "OK";
}

std::string Server::read_memory(std::string_view args) {
  const auto range = parse_range(args, ':');
  if (!range || range->len > kMaxMemory) return "E01";
  std::vector<uint8_t> bytes(range->len);
  if (!target_.read_memory(range->addr, bytes)) return "E01";
  return to_hex(bytes);
}

std::string Server::write_memory(std::string_view args, bool binary) {
  const auto range = parse_range(args, ':');
  if (!range) return "E01";
  const auto bytes = binary ? unescape_binary(range->rest) : from_hex(range->rest);
  if (!bytes || bytes->size() != range->len) return "E01";
  if (range->len == 0) return "OK";  // GDB probes for 'X' with an empty write
  return target_.write_memory(range->addr, *bytes) ? "OK" : "E01";
}

// Z/z type,addr,kind: 0 software and 1 hardware breakpoints (both as the target's breakpoints),
// 2 write, 3 read and 4 access watchpoints.
std::string Server::point(std::string_view packet) {
  const bool insert = packet[0] == 'Z';
  if (packet.size() < 3 || packet[2] != ',') return "E01";
  const char type = packet[1];
  const auto range = parse_range(packet.substr(3), ';');
  if (!range) return "E01";
  bool ok = false;
  switch (type) {
    case '0':
    case '1':
      ok = insert ? target_.insert_breakpoint(range->addr) : target_.remove_breakpoint(range->addr);
      if (ok && insert) breakpoints_[range->addr] = type == '1';
      if (ok && !insert) breakpoints_.erase(range->addr);
      break;
    case '2':
    case '3':
    case '4': {
      const Target::Watch kind = type == '2'   ? Target::Watch::kWrite
                                 : type == '3' ? Target::Watch::kRead
                                               : Target::Watch::kAccess;
      ok = insert ? target_.insert_watchpoint(range->addr, range->len, kind)
                  : target_.remove_watchpoint(range->addr, range->len, kind);
      break;
    }
    default: return {};
  }
  return ok ? "OK" : "E01";
}

// GDB's load into a flash region of the memory map: vFlashErase:addr,len (whole blocks),
// vFlashWrite:addr:data (into erased bytes), vFlashDone.
std::string Server::flash(std::string_view args) {
  const auto in_flash = [this](uint32_t addr, uint64_t len) -> const Target::Region* {
    for (const Target::Region& r : flash_regions_)
      if (addr >= r.start && uint64_t{addr} - r.start + len <= r.length) return &r;
    return nullptr;
  };
  if (flash_regions_.empty())
    for (const Target::Region& r : target_.memory_map())
      if (r.kind == Target::Region::Kind::kFlash) flash_regions_.push_back(r);
  if (args.starts_with("Erase:")) {
    const auto range = parse_range(args.substr(6), ':');
    if (!range) return "E01";
    const Target::Region* r = in_flash(range->addr, range->len);
    if (r == nullptr || (range->addr - r->start) % r->block != 0 || range->len % r->block != 0) return "E01";
    const std::vector<uint8_t> erased(range->len, 0xFF);
    return target_.write_memory(range->addr, erased) ? "OK" : "E01";
  }
  if (args.starts_with("Write:")) {
    args.remove_prefix(6);
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos) return "E01";
    const auto addr = parse_number(args.substr(0, colon));
    const auto bytes = unescape_binary(args.substr(colon + 1));
    if (!addr || !bytes || in_flash(*addr, bytes->size()) == nullptr) return "E01";
    return target_.write_memory(*addr, *bytes) ? "OK" : "E01";
  }
  if (args == "Done") return "OK";
  return {};
}

void Server::reset_core() {
  target_.reset();
  last_stop_ = Stop{};
}

std::optional<std::string> Server::resume(char action) {
  run_state_ = action == 's' ? RunState::kStepping : RunState::kRunning;
  return std::nullopt;
}

// One thread: a step for it (or for all) makes this a step, else a continue.
std::optional<std::string> Server::v_cont(std::string_view actions) {
  bool step = false, resume_any = false;
  while (!actions.empty()) {
    const size_t semi = actions.find(';');
    const std::string_view a = actions.substr(0, semi);
    if (!a.empty() && (a[0] == 's' || a[0] == 'S')) step = true;
    if (!a.empty() && (a[0] == 's' || a[0] == 'S' || a[0] == 'c' || a[0] == 'C')) resume_any = true;
    actions = semi == std::string_view::npos ? std::string_view() : actions.substr(semi + 1);
  }
  if (!resume_any) return std::string("E01");
  return resume(step ? 's' : 'c');
}

std::string Server::monitor(std::string_view hex) {
  const auto bytes = from_hex(hex);
  if (!bytes) return "E01";
  const std::string_view command = trim(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (command == "reset halt" || command == "reset") {
    reset_core();
    console("netlamp-sim: core reset, held at the reset vector\n");
  } else if (command == "help" || command.empty()) {
    console(kMonitorHelp);
  } else {
    console("netlamp-sim: unknown monitor command '" + std::string(command) + "': see 'monitor help'\n");
    return "E01";
  }
  return "OK";
}

}  // namespace sim::gdb

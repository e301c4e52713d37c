// libFuzzer harness of the GDB server's packet layer and command layer: the input is what a client
// sends, fed in pieces that end where a frame ends; the server debugs a plain in-memory target
// (flash and RAM of the chip's sizes, seventeen registers), and a core it lets run or step stops
// at once. After each piece the harness checks, with its own reading of the framing:
// - in acknowledgement mode each frame the client completed ("$", payload, "#" and two
//   characters) gets exactly one '+' or '-', and '-' when its checksum is wrong; after
//   QStartNoAckMode, none;
// - everything the server sends is acknowledgements or frames "$payload#hh" with the right
//   checksum, of a bounded size;
// - the heap the server holds between pieces stays under a bound that does not depend on how
//   much the client sent: the input is fed twice over, and a server that keeps something for
//   every byte or every packet outgrows it;
// and at the end, unless the client detached or killed: an empty packet (which ends any frame the
// input left open) and then "?" are each acknowledged and answered with a frame.
// A broken invariant aborts with a message, so libFuzzer keeps the input as a crash.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sanitizer/allocator_interface.h>

#include "sim/gdb/packet.h"
#include "sim/gdb/server.h"
#include "sim/gdb/target.h"

namespace {

using sim::gdb::PacketReader;
using sim::gdb::Server;

[[noreturn]] void fail(const std::string& what, std::string_view context) {
  std::string shown;
  for (const unsigned char c : context.substr(0, 300)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    shown += hex;
  }
  std::fprintf(stderr, "gdb_fuzz: %s: %s\n", what.c_str(), shown.c_str());
  std::abort();
}

class Memory : public sim::gdb::Target {
 public:
  static constexpr uint32_t kFlash = 0x08000000, kRam = 0x20000000;

  uint32_t read_register(unsigned n) override { return regs_.at(n); }
  void write_register(unsigned n, uint32_t value) override { regs_.at(n) = value; }
  bool read_memory(uint32_t addr, std::span<uint8_t> out) override {
    uint8_t* p = at(addr, out.size());
    if (p == nullptr) return false;
    std::copy(p, p + out.size(), out.begin());
    return true;
  }
  bool write_memory(uint32_t addr, std::span<const uint8_t> bytes) override {
    uint8_t* p = at(addr, bytes.size());
    if (p == nullptr) return false;
    std::copy(bytes.begin(), bytes.end(), p);
    return true;
  }
  bool insert_breakpoint(uint32_t addr) override { return at(addr, 2) != nullptr && addr < kRam && ++points_ <= 4; }
  bool remove_breakpoint(uint32_t) override { return true; }
  bool insert_watchpoint(uint32_t addr, uint32_t len, Watch) override {
    return at(addr, len) != nullptr && ++points_ <= 4;
  }
  bool remove_watchpoint(uint32_t, uint32_t, Watch) override { return true; }
  std::vector<Region> memory_map() override {
    return {{Region::Kind::kFlash, kFlash, static_cast<uint32_t>(flash_.size()), 0x80},
            {Region::Kind::kRam, kRam, static_cast<uint32_t>(ram_.size())}};
  }
  void reset() override { regs_ = {}; }

 private:
  uint8_t* at(uint32_t addr, uint64_t n) {
    if (addr >= kFlash && addr - kFlash + n <= flash_.size()) return flash_.data() + (addr - kFlash);
    if (addr >= kRam && addr - kRam + n <= ram_.size()) return ram_.data() + (addr - kRam);
    return nullptr;
  }
  std::array<uint32_t, Target::kRegisters> regs_{};
  std::array<uint8_t, 64 * 1024> flash_{};
  std::array<uint8_t, 8 * 1024> ram_{};
  int points_ = 0;
};

// The harness's own reading of the client's framing: '$' starts a frame (again, inside one), '#'
// ends its payload, two characters of checksum follow.
struct Framing {
  enum { kIdle, kPayload, kCheck1, kCheck2 } state = kIdle;
  unsigned sum = 0;
  char hi = 0;
  // True when `c` completes a frame; `good` says whether its checksum is right.
  bool take(char c, bool& good) {
    switch (state) {
      case kIdle:
        if (c == '$') state = kPayload, sum = 0;
        return false;
      case kPayload:
        if (c == '#') state = kCheck1;
        else if (c == '$') sum = 0;
        else sum += static_cast<unsigned char>(c);
        return false;
      case kCheck1: hi = c, state = kCheck2; return false;
      case kCheck2:
        state = kIdle;
        good = std::isxdigit(static_cast<unsigned char>(hi)) && std::isxdigit(static_cast<unsigned char>(c)) &&
               std::strtoul(std::string{hi, c}.c_str(), nullptr, 16) == (sum & 0xFF);
        return true;
    }
    return false;
  }
};

// Splits what the server sent into acknowledgements and checked frames.
void read_output(std::string_view out, std::string& acks, size_t& frames) {
  // Longest reply: the monitor's answer to an unknown command, which quotes the command (at most
  // kMaxPayload / 2 characters, its payload being hex) in a line of about 60 more, all in hex after
  // an 'O'; a memory read of kMaxPayload / 2 bytes in hex and a piece of the target description
  // are shorter.
  constexpr size_t kMaxReply = 1 + 2 * (PacketReader::kMaxPayload / 2 + 80);
  size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '+' || c == '-') {
      acks += c;
      ++i;
      continue;
    }
    if (c != '$') fail("the server sent a byte outside a frame", out.substr(i));
    const size_t hash = out.find('#', i + 1);
    if (hash == std::string_view::npos || hash + 3 > out.size()) fail("an unterminated frame", out.substr(i));
    const std::string_view payload = out.substr(i + 1, hash - i - 1);
    if (payload.find('$') != std::string_view::npos) fail("a '$' inside a reply", out.substr(i));
    if (payload.size() > kMaxReply) fail("a reply of " + std::to_string(payload.size()) + " bytes", out.substr(i));
    char check[3];
    std::snprintf(check, sizeof check, "%02x", sim::gdb::checksum(payload));
    if (out.substr(hash + 1, 2) != std::string_view(check, 2)) fail("a reply with a wrong checksum", out.substr(i));
    ++frames;
    i = hash + 3;
  }
}

class Client {
 public:
  Client() : server_(target_) {}

  // One piece: feeds it, lets a running core stop, checks what came back.
  void send(std::string_view piece, bool completes, bool good) {
    const bool acking = server_.ack_mode();
    server_.receive(piece);
    if (server_.run_state() != Server::RunState::kHeld) server_.report_stop(sim::gdb::Stop{});
    std::string acks;
    size_t frames = 0;
    const std::string out = server_.take_output();
    read_output(out, acks, frames);
    const size_t want = acking && completes ? 1 : 0;
    if (acks.size() != want)
      fail(std::to_string(acks.size()) + " acknowledgements for " + std::to_string(want) + " frame(s) completed",
           std::string(piece) + " -> " + out);
    if (want == 1 && !good && acks != "-") fail("a frame with a wrong checksum was acknowledged", piece);
    last_frames_ = frames;
  }

  bool done() const { return server_.detached() || server_.kill_requested(); }
  size_t last_frames() const { return last_frames_; }
  bool acking() const { return server_.ack_mode(); }

 private:
  Memory target_;
  Server server_;
  size_t last_frames_ = 0;
};

}  // namespace

// The server's state between pieces: its reader's packet so far (kMaxPayload + 1 bytes kept), the
// last frame sent (kept for a '-'), breakpoints the target took (four at most here); strings grow
// by doubling, so twice that, and room for the target description built at the first query.
constexpr size_t kMaxHeld = 4 * PacketReader::kMaxPayload + 8 * 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t heap_before = __sanitizer_get_current_allocated_bytes();
  Client client;
  Framing framing;
  for (int pass = 0; pass < 2; ++pass) {
    size_t start = 0;
    for (size_t i = 0; i < input.size() && !client.done(); ++i) {
      bool good = false;
      const bool completes = framing.take(input[i], good);
      if (completes || i + 1 == input.size()) {
        client.send(input.substr(start, i + 1 - start), completes, good);
        start = i + 1;
        const size_t held = __sanitizer_get_current_allocated_bytes() - heap_before;
        if (held > kMaxHeld)
          fail("the server holds " + std::to_string(held) + " bytes of heap after pass " + std::to_string(pass + 1) +
                   " at byte " + std::to_string(i),
               input.substr(start > 300 ? start - 300 : 0));
      }
    }
  }
  if (client.done()) return 0;
  // "$#00" leaves the reader outside a frame whatever state the input left it in: it completes a
  // frame, or its '$' and '#' end one as checksum characters and the rest is noise.
  for (const char c : std::string_view("$#00")) {
    bool good = false;
    const bool completes = framing.take(c, good);
    client.send(std::string_view(&c, 1), completes, good);
  }
  if (client.done()) return 0;
  bool good = false;
  for (const char c : std::string_view("$?#3f")) framing.take(c, good);
  client.send("$?#3f", true, true);
  if (client.last_frames() != 1) fail("'?' was not answered with one frame", "$?#3f");
  return 0;
}

// GDB remote serial protocol, the packet layer: framing, acknowledgement, escapes, run-length
// decoding, the interrupt byte and the hex encodings of payloads. No sockets: bytes in, bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

// ---- hex, as payloads carry numbers, memory and text ----

// Sum of the bytes mod 256: the two hex digits after '#'.
uint8_t checksum(std::string_view bytes);
// Two lower-case hex digits a byte.
std::string to_hex(std::span<const uint8_t> bytes);
std::string to_hex(std::string_view text);
// Decodes pairs of hex digits (either case); nullopt on an odd length or a non-hex digit.
std::optional<std::vector<uint8_t>> from_hex(std::string_view hex);
// A number written in hex, most significant digit first, as addresses and lengths are ("8000ac").
// nullopt when empty, not hex, or wider than 32 bits.
std::optional<uint32_t> parse_number(std::string_view hex);
// A 32-bit register as the target stores it: little-endian bytes in hex ("78563412" for 0x12345678).
std::string le_hex32(uint32_t value);
std::optional<uint32_t> parse_le_hex32(std::string_view hex);

// ---- frames ----

// "$payload#cs" for a payload that needs no escapes (every reply but binary data).
std::string frame(std::string_view payload);
// Binary data for a payload: '#', '$', '}' and '*' become '}' and the byte XOR 0x20.
std::string escape_binary(std::span<const uint8_t> data);
std::string escape_binary(std::string_view data);
// The reverse, for the data of an 'X' packet; nullopt when the data ends in a lone '}'.
std::optional<std::vector<uint8_t>> unescape_binary(std::string_view data);

// Splits the client's byte stream into what it means. Outside a packet only '+', '-' and the
// interrupt byte 0x03 mean anything; other bytes are line noise and are skipped. A '$' inside an
// unfinished packet starts a new one (the first was cut short). Payloads come out with run-length
// encoding ("x*" and a count character: the x repeated count - 29 more times) expanded and binary
// escapes kept (only binary packets use them, and their handler knows where the data begins).
class PacketReader {
 public:
  // Longest payload accepted, decoded; what the server advertises as PacketSize.
  static constexpr size_t kMaxPayload = 4096;

  struct Event {
    enum class Kind {
      kPacket,     // a whole packet with the right checksum: `payload`
      kBadPacket,  // a wrong checksum or a malformed run-length: the sender should send it again
      kTooLong,    // right checksum, but more than kMaxPayload decoded bytes: dropped
      kInterrupt,  // 0x03 outside a packet (Ctrl-C)
      kAck,        // '+'
      kNack,       // '-': the last packet sent should be sent again
    };
    Kind kind;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  // Consumes bytes; appends what they complete to `out`, in order.
  void feed(std::string_view bytes, std::vector<Event>& out);

 private:
  enum class State { kIdle, kPayload, kCheck1, kCheck2 };
  void finish(std::vector<Event>& out);

  State state_ = State::kIdle;
  std::string raw_;  // payload bytes as sent, up to kMaxPayload + 1 kept
  bool overflow_ = false;
  uint8_t sum_ = 0;
  char check_hi_ = 0;
};

// Expands run-length encoding; nullopt when a '*' has no byte before it or its count is out of
// range. Exposed for the reader's tests.
std::optional<std::string> expand_run_length(std::string_view raw, size_t limit);

}  // namespace sim::gdb

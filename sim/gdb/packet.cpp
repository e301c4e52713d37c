// GDB remote serial protocol: the packet layer.
#include "sim/gdb/packet.h"

namespace sim::gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr char kEscape = '}';
constexpr uint8_t kEscapeXor = 0x20;
constexpr char kInterrupt = 0x03;
// A run-length count character stands for (c - 29) more copies; GDB sends printable ones only.
constexpr int kRunBias = 29;
constexpr unsigned char kRunFirst = ' ', kRunLast = '~';

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool needs_escape(uint8_t b) { return b == '#' || b == '$' || b == '}' || b == '*'; }

}  // namespace

uint8_t checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (unsigned char c : bytes) sum += c;
  return static_cast<uint8_t>(sum);
}

std::string to_hex(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 0xF];
  }
  return s;
}

std::string to_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit_value(hex[i]), lo = digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<uint32_t> parse_number(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : hex) {
    const int d = digit_value(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<unsigned>(d);
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::string le_hex32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return to_hex(bytes);
}

std::optional<uint32_t> parse_le_hex32(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  const auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  return static_cast<uint32_t>((*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | uint32_t{(*bytes)[3]} << 24);
}

std::string frame(std::string_view payload) {
  const uint8_t cs = checksum(payload);
  std::string s;
  s.reserve(payload.size() + 4);
  s += '$';
  s += payload;
  s += '#';
  s += kDigits[cs >> 4];
  s += kDigits[cs & 0xF];
  return s;
}

std::string escape_binary(std::span<const uint8_t> data) {
  std::string s;
  s.reserve(data.size());
  for (uint8_t b : data) {
    if (needs_escape(b)) {
      s += kEscape;
      s += static_cast<char>(b ^ kEscapeXor);
    } else {
      s += static_cast<char>(b);
    }
  }
  return s;
}

std::string escape_binary(std::string_view data) {
  return escape_binary(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::optional<std::vector<uint8_t>> unescape_binary(std::string_view data) {
  std::vector<uint8_t> out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != kEscape) {
      out.push_back(static_cast<uint8_t>(data[i]));
      continue;
    }
    if (++i == data.size()) return std::nullopt;
    out.push_back(static_cast<uint8_t>(data[i] ^ kEscapeXor));
  }
  return out;
}

std::optional<std::string> expand_run_length(std::string_view raw, size_t limit) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '*') {
      out += raw[i];
    } else {
      if (out.empty() || i + 1 == raw.size()) return std::nullopt;
      const auto count = static_cast<unsigned char>(raw[++i]);
      if (count < kRunFirst || count > kRunLast) return std::nullopt;
      out.append(count - kRunBias, out.back());
    }
    if (out.size() > limit) return out;  // the caller sees it is too long
  }
  return out;
}

void PacketReader::feed(std::string_view bytes, std::vector<Event>& out) {
  for (const char c : bytes) {
    switch (state_) {
      case State::kIdle:
        if (c == '$') {
          state_ = State::kPayload;
          raw_.clear();
          overflow_ = false;
          sum_ = 0;
        } else if (c == '+') {
          out.push_back({Event::Kind::kAck, {}});
        } else if (c == '-') {
          out.push_back({Event::Kind::kNack, {}});
        } else if (c == kInterrupt) {
          out.push_back({Event::Kind::kInterrupt, {}});
        }
        break;  // anything else between packets is noise
      case State::kPayload:
        if (c == '#') {
          state_ = State::kCheck1;
        } else if (c == '$') {
          raw_.clear();  // the packet before was cut short: start again
          overflow_ = false;
          sum_ = 0;
        } else {
          sum_ = static_cast<uint8_t>(sum_ + static_cast<unsigned char>(c));
          if (raw_.size() <= kMaxPayload) raw_ += c;
          else overflow_ = true;
        }
        break;
      case State::kCheck1:
        check_hi_ = c;
        state_ = State::kCheck2;
        break;
      case State::kCheck2: {
        state_ = State::kIdle;
        const int hi = digit_value(check_hi_), lo = digit_value(c);
        if (hi < 0 || lo < 0 || (hi << 4 | lo) != sum_) {
          out.push_back({Event::Kind::kBadPacket, {}});
          break;
        }
        finish(out);
        break;
      }
    }
  }
}

void PacketReader::finish(std::vector<Event>& out) {
  if (overflow_) {
    out.push_back({Event::Kind::kTooLong, {}});
    return;
  }
  std::optional<std::string> payload = expand_run_length(raw_, kMaxPayload);
  if (!payload) {
    out.push_back({Event::Kind::kBadPacket, {}});
  } else if (payload->size() > kMaxPayload) {
    out.push_back({Event::Kind::kTooLong, {}});
  } else {
    out.push_back({Event::Kind::kPacket, std::move(*payload)});
  }
}

}  // namespace sim::gdb

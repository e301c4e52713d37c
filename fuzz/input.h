// A fuzzer's input read as a stream of small fields; past its end every field reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace fuzz {

// `s` for a failure message: printable ASCII as it is, every other byte as \xNN.
inline std::string printable(std::string_view s) {
  std::string out;
  for (const unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  // Up to n of the bytes that follow.
  std::string_view bytes(size_t n) {
    const size_t take = n < size_ - at_ ? n : (at_ < size_ ? size_ - at_ : 0);
    const std::string_view s(reinterpret_cast<const char*>(data_ + at_), take);
    at_ += take;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz

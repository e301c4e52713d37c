// The image's own C library and compiler-runtime routines: memory fill, copy and compare, string length, division.
#include "runtime.h"

// The loops below must stay loops: recognised as a fill or a copy, they would become calls of
// memset or memcpy, that is, of themselves.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

namespace {

// A word that may alias any byte buffer: the fill stores words where it can (the firmware clears
// its 1024-byte buffers before every transfer).
using Word = uint32_t __attribute__((may_alias));

// NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): alignment is the address's
bool word_aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3U) == 0U; }

// Shift-and-subtract, one quotient bit per step. Before each shift `r` is at most the bits of n
// taken so far, fewer than 32, so the shift never loses its top bit.
uint64_t unsigned_divmod(uint32_t n, uint32_t d) {
  uint32_t q = 0;
  uint32_t r = 0;
  for (int bit = 31; bit >= 0; --bit) {
    r = (r << 1) | ((n >> bit) & 1U);
    if (r >= d) {
      r -= d;
      q |= 1U << bit;
    }
  }
  return static_cast<uint64_t>(r) << 32 | q;
}

uint32_t magnitude(int32_t v) { return v < 0 ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// Quotient rounded toward zero, remainder with the dividend's sign, as C's / and %.
uint64_t signed_divmod(int32_t n, int32_t d) {
  const uint64_t qr = unsigned_divmod(magnitude(n), magnitude(d));
  uint32_t q = static_cast<uint32_t>(qr);
  uint32_t r = static_cast<uint32_t>(qr >> 32);
  if ((n < 0) != (d < 0)) q = 0U - q;
  if (n < 0) r = 0U - r;
  return static_cast<uint64_t>(r) << 32 | q;
}

}  // namespace

extern "C" {

// Words from an aligned start (every large fill here is an aligned buffer), bytes otherwise.
void* NETLAMP_RUNTIME_NAME(memset)(void* dst, int c, size_t n) {
  auto* p = static_cast<uint8_t*>(dst);
  const auto byte = static_cast<uint8_t>(c);
  if (word_aligned(p)) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): Word may alias bytes
    for (const uint32_t word = byte * 0x01010101U; n >= 4; n -= 4, p += 4) *reinterpret_cast<Word*>(p) = word;
  }
  for (; n > 0; --n) *p++ = byte;
  return dst;
}

// Byte by byte: the firmware copies only short texts.
void* NETLAMP_RUNTIME_NAME(memcpy)(void* dst, const void* src, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}

int NETLAMP_RUNTIME_NAME(memcmp)(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] - y[i];
  }
  return 0;
}

size_t NETLAMP_RUNTIME_NAME(strlen)(const char* s) {
  const char* p = s;
  while (*p != '\0') ++p;
  return static_cast<size_t>(p - s);
}

uint32_t NETLAMP_RUNTIME_NAME(__aeabi_uidiv)(uint32_t n, uint32_t d) {
  return static_cast<uint32_t>(unsigned_divmod(n, d));
}

uint64_t NETLAMP_RUNTIME_NAME(__aeabi_uidivmod)(uint32_t n, uint32_t d) { return unsigned_divmod(n, d); }

int32_t NETLAMP_RUNTIME_NAME(__aeabi_idiv)(int32_t n, int32_t d) { return static_cast<int32_t>(signed_divmod(n, d)); }

uint64_t NETLAMP_RUNTIME_NAME(__aeabi_idivmod)(int32_t n, int32_t d) { return signed_divmod(n, d); }

}  // extern "C"

// The image's memset, memcpy, memcmp, strlen and division routines against the host's C library
// and C's own operators, over tables of sizes, alignments and values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/runtime_names.h"

namespace {

// Lengths around the word size and the loops' edges, up to the firmware's 1024-byte buffers.
constexpr size_t kSizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 1024, 1027};
constexpr size_t kOffsets[] = {0, 1, 2, 3};
constexpr size_t kGuard = 8;  // bytes checked untouched on either side

// A buffer of distinct bytes with room for any offset and the guards.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n + 2 * kGuard + 4);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(Runtime, MemsetFillsExactlyTheRangeAsTheCLibraryDoes) {
  for (size_t size : kSizes) {
    for (size_t offset : kOffsets) {
      for (int value : {0, 0xFF, 0x5A, 0x1A5, -1}) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", offset " << offset << ", value " << value);
        std::vector<uint8_t> ours = pattern(size, 1), theirs = ours;
        uint8_t* dst = ours.data() + kGuard + offset;
        EXPECT_EQ(netlamp_rt_memset(dst, value, size), dst);
        std::memset(theirs.data() + kGuard + offset, value, size);
        EXPECT_EQ(ours, theirs);
      }
    }
  }
}

TEST(Runtime, MemcpyCopiesExactlyTheRangeAsTheCLibraryDoes) {
  for (size_t size : kSizes) {
    for (size_t dst_offset : kOffsets) {
      for (size_t src_offset : kOffsets) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", offsets " << dst_offset << "/" << src_offset);
        const std::vector<uint8_t> src = pattern(size, 100);
        std::vector<uint8_t> ours = pattern(size, 3), theirs = ours;
        uint8_t* dst = ours.data() + kGuard + dst_offset;
        EXPECT_EQ(netlamp_rt_memcpy(dst, src.data() + kGuard + src_offset, size), dst);
        std::memcpy(theirs.data() + kGuard + dst_offset, src.data() + kGuard + src_offset, size);
        EXPECT_EQ(ours, theirs);
      }
    }
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

// Equal ranges, and a difference at the first, a middle and the last byte, either way round;
// bytes compare as unsigned (0x80 is above 0x7F).
TEST(Runtime, MemcmpOrdersAsTheCLibraryDoes) {
  for (size_t size : kSizes) {
    for (size_t offset : kOffsets) {
      std::vector<uint8_t> a = pattern(size, 9);
      std::vector<uint8_t> b = a;
      const uint8_t* pa = a.data() + kGuard + offset;
      uint8_t* pb = b.data() + kGuard + offset;
      EXPECT_EQ(netlamp_rt_memcmp(pa, pb, size), 0) << "size " << size;
      if (size == 0) continue;
      for (size_t at : {size_t{0}, size / 2, size - 1}) {
        for (auto [x, y] : {std::pair<uint8_t, uint8_t>{0x80, 0x7F}, {0x00, 0xFF}, {0x41, 0x42}}) {
          SCOPED_TRACE(testing::Message() << "size " << size << ", offset " << offset << ", differing at " << at);
          a[kGuard + offset + at] = x;
          pb[at] = y;
          EXPECT_EQ(sign(netlamp_rt_memcmp(pa, pb, size)), sign(std::memcmp(pa, pb, size)));
          EXPECT_EQ(sign(netlamp_rt_memcmp(pb, pa, size)), sign(std::memcmp(pb, pa, size)));
          pb[at] = x;
        }
      }
    }
  }
}

TEST(Runtime, StrlenCountsUpToTheTerminatorAsTheCLibraryDoes) {
  for (size_t size : kSizes) {
    for (size_t offset : kOffsets) {
      std::vector<char> text(size + offset + 2, 'x');
      text[offset + size] = '\0';
      text.back() = '\0';
      EXPECT_EQ(netlamp_rt_strlen(text.data() + offset), std::strlen(text.data() + offset)) << "size " << size;
    }
  }
}

// Dividends and divisors at the edges (0, 1, powers of two, the top bit, all ones), the firmware's
// own (clock rates by 1000 and by baud rates, numbers by 10), and a spread between them.
std::vector<uint32_t> unsigned_values() {
  std::vector<uint32_t> v = {0,       1,          2,          3,          7,          9,         10,
                             999,     1000,       9600,       115200,     2097152,    16000000,  0xFFFF,
                             0x10000, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
  uint32_t x = 12345;
  for (int i = 0; i < 40; ++i) v.push_back(x = x * 1103515245u + 12345u);
  return v;
}

TEST(Runtime, UnsignedDivisionGivesCsQuotientAndRemainder) {
  const std::vector<uint32_t> values = unsigned_values();
  for (uint32_t n : values) {
    for (uint32_t d : values) {
      if (d == 0) continue;
      SCOPED_TRACE(testing::Message() << n << " / " << d);
      EXPECT_EQ(netlamp_rt___aeabi_uidiv(n, d), n / d);
      const uint64_t qr = netlamp_rt___aeabi_uidivmod(n, d);
      EXPECT_EQ(static_cast<uint32_t>(qr), n / d) << "quotient in the low word (r0)";
      EXPECT_EQ(static_cast<uint32_t>(qr >> 32), n % d) << "remainder in the high word (r1)";
    }
  }
}

TEST(Runtime, SignedDivisionRoundsTowardZeroAsC) {
  std::vector<int32_t> values;
  for (uint32_t v : unsigned_values()) values.push_back(static_cast<int32_t>(v));
  values.insert(values.end(), {-1, -2, -7, -10, std::numeric_limits<int32_t>::min() + 1});
  for (int32_t n : values) {
    for (int32_t d : values) {
      if (d == 0 || (n == std::numeric_limits<int32_t>::min() && d == -1)) continue;  // undefined in C
      SCOPED_TRACE(testing::Message() << n << " / " << d);
      EXPECT_EQ(netlamp_rt___aeabi_idiv(n, d), n / d);
      const uint64_t qr = netlamp_rt___aeabi_idivmod(n, d);
      EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(qr)), n / d);
      EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(qr >> 32)), n % d);
    }
  }
}

// C leaves it undefined; the routines give what runtime.h promises.
TEST(Runtime, DivisionByZeroGivesTheDocumentedResult) {
  EXPECT_EQ(netlamp_rt___aeabi_uidiv(12345, 0), 0xFFFFFFFFu);
  EXPECT_EQ(netlamp_rt___aeabi_uidivmod(12345, 0), (uint64_t{12345} << 32) | 0xFFFFFFFFu);
  EXPECT_EQ(netlamp_rt___aeabi_idiv(12345, 0), -1);
  EXPECT_EQ(netlamp_rt___aeabi_idiv(-12345, 0), 1);
  EXPECT_EQ(static_cast<int32_t>(netlamp_rt___aeabi_idivmod(-12345, 0) >> 32), -12345);
}

}  // namespace

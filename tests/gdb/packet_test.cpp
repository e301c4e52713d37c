// The GDB packet layer: frames, checksums, escapes, run-length decoding and bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/gdb/packet.h"

namespace sim::gdb {
namespace {

using Kind = PacketReader::Event::Kind;
using Event = PacketReader::Event;

std::vector<Event> read_all(std::string_view bytes) {
  PacketReader r;
  std::vector<Event> out;
  r.feed(bytes, out);
  return out;
}

Event packet(std::string payload) { return {Kind::kPacket, std::move(payload)}; }
Event bare(Kind k) { return {k, {}}; }

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<Event> events;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReaderTable : public ::testing::TestWithParam<ReadCase> {};

// Checksums written out by hand: "g" is 0x67, "?" 0x3f, "m0,4" 0x6d + 0x30 + 0x2c + 0x34 = 0xfd.
// clang-format off
const ReadCase kReadCases[] = {
    {"Plain", "$g#67", {packet("g")}},
    {"UpperCaseChecksumDigits", "$m0,4#FD", {packet("m0,4")}},
    {"EmptyPayload", "$#00", {packet("")}},
    {"BadChecksumAsksAgain", "$g#68", {bare(Kind::kBadPacket)}},
    {"NonHexChecksum", "$g#6z", {bare(Kind::kBadPacket)}},
    {"BadThenResent", "$g#00$g#67", {bare(Kind::kBadPacket), packet("g")}},
    {"AckNackAndInterruptOutsidePackets", "+-\x03", {bare(Kind::kAck), bare(Kind::kNack), bare(Kind::kInterrupt)}},
    {"JunkBetweenPacketsSkipped", "xx\r\n$?#3fjunk$g#67", {packet("?"), packet("g")}},
    {"InterruptByteInsidePacketIsData", std::string("$\x03#03"), {packet("\x03")}},
    {"CutShortByANewPacket", "$m0,4$g#67", {packet("g")}},
    {"TruncatedGivesNothingYet", "$m0,4#f", {}},
    // "0* " is '0' and three more: the count character ' ' (32) means 32 - 29 = 3.
    {"RunLengthExpanded", "$X0* #" + [] {
       std::string s = "X0* ";
       char cs[3];
       std::snprintf(cs, sizeof cs, "%02x", checksum(s));
       return std::string(cs);
     }(), {packet("X0000")}},
    {"RunLengthWithoutByteBefore", "$*\"#4c", {bare(Kind::kBadPacket)}},
    // Escapes stay for the binary packet's handler: "}]" is '}' then ']' (0x7d ^ 0x20).
    {"EscapesKept", "$X0,1:}]#" + [] {
       char cs[3];
       std::snprintf(cs, sizeof cs, "%02x", checksum("X0,1:}]"));
       return std::string(cs);
     }(), {packet("X0,1:}]")}},
};
// clang-format on

TEST_P(ReaderTable, Events) { EXPECT_EQ(read_all(GetParam().bytes), GetParam().events); }

INSTANTIATE_TEST_SUITE_P(Packets, ReaderTable, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(PacketReader, ByteByByteGivesTheSameAsAtOnce) {
  const std::string stream = "+$qSupported:swbreak+#8b$g#67\x03-";
  PacketReader r;
  std::vector<Event> out;
  for (char c : stream) r.feed(std::string_view(&c, 1), out);
  EXPECT_EQ(out, read_all(stream));
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[1], packet("qSupported:swbreak+"));
}

TEST(PacketReader, OverLongPacketsAreDroppedAndTheNextOneIsRead) {
  const std::string big(PacketReader::kMaxPayload + 1, 'a');
  const std::string fits(PacketReader::kMaxPayload, 'a');
  const auto framed = [](const std::string& p) { return frame(p); };
  EXPECT_EQ(read_all(framed(big) + "$g#67"), (std::vector<Event>{bare(Kind::kTooLong), packet("g")}));
  EXPECT_EQ(read_all(framed(fits)), (std::vector<Event>{packet(fits)}));
  // Short on the wire, too long once its run-length is expanded.
  std::string runs;
  for (size_t n = 0; n <= PacketReader::kMaxPayload / 97; ++n) runs += "a*~";  // 1 + 97 bytes each
  EXPECT_EQ(read_all(framed(runs)), (std::vector<Event>{bare(Kind::kTooLong)}));
  // Too long and a wrong checksum: the sender is asked again.
  EXPECT_EQ(read_all("$" + big + "#00"), (std::vector<Event>{bare(Kind::kBadPacket)}));
}

TEST(PacketFrame, ChecksumsAndFrames) {
  EXPECT_EQ(frame("OK"), "$OK#9a");
  EXPECT_EQ(frame(""), "$#00");
  EXPECT_EQ(frame("S05"), "$S05#b8");
  // A reply never uses run-length encoding: repeated bytes go out as they are.
  EXPECT_EQ(frame("00000000"), "$00000000#80");
}

TEST(PacketEscapes, TheFourSpecialBytesRoundTrip) {
  const std::vector<uint8_t> data = {'#', '$', '}', '*', 0x00, 0x03, 'a', 0xFF};
  const std::string escaped = escape_binary(data);
  EXPECT_EQ(escaped, std::string("}\x03}\x04}]}\x0a", 8) + std::string("\x00\x03"
                                                                       "a\xff",
                                                                       4));
  EXPECT_EQ(unescape_binary(escaped), data);
  EXPECT_EQ(unescape_binary("ab}"), std::nullopt) << "a lone escape at the end";
}

TEST(PacketHex, NumbersMemoryAndRegisters) {
  EXPECT_EQ(parse_number("8000ac"), 0x8000acu);
  EXPECT_EQ(parse_number("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(parse_number("100000000"), std::nullopt);
  EXPECT_EQ(parse_number(""), std::nullopt);
  EXPECT_EQ(parse_number("12g"), std::nullopt);
  EXPECT_EQ(le_hex32(0x12345678), "78563412");
  EXPECT_EQ(parse_le_hex32("78563412"), 0x12345678u);
  EXPECT_EQ(parse_le_hex32("7856341"), std::nullopt);
  EXPECT_EQ(to_hex("LED"), "4c4544");
  EXPECT_EQ(from_hex("4c4544"), (std::vector<uint8_t>{'L', 'E', 'D'}));
  EXPECT_EQ(from_hex("4c454"), std::nullopt);
  EXPECT_EQ(from_hex("4x"), std::nullopt);
}

}  // namespace
}  // namespace sim::gdb

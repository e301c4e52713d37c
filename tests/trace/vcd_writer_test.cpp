// The VCD writer: the header, identifier codes, instants in time order, a failing stream.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "sim/trace/vcd_writer.h"
#include "trace/vcd_reader.h"

namespace {

using sim::trace::VcdWriter;
using trace_test::Change;
using trace_test::read_vcd;

const std::vector<VcdWriter::Wire> kTwo = {{"PA9", true}, {"PB3", false}};

TEST(VcdWriter, HeaderNamesEachWireAndTheInitialValuesComeAtZero) {
  std::ostringstream out;
  VcdWriter w(VcdWriter::to_stream(out), kTwo);
  w.finish(100);
  EXPECT_EQ(out.str(),
            "$version netlamp-sim pin trace $end\n"
            "$timescale 1 ns $end\n"
            "$scope module board $end\n"
            "$var wire 1 ! PA9 $end\n"
            "$var wire 1 \" PB3 $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n$dumpvars\n1!\n0\"\n$end\n"
            "#100\n");
  EXPECT_EQ(w.bytes_written(), out.str().size());
}

TEST(VcdWriter, IdentifierCodesArePrintableAndDistinct) {
  std::set<std::string> seen;
  for (size_t i = 0; i < 20000; ++i) {
    const std::string id = VcdWriter::id_of(i);
    ASSERT_EQ(id.size(), i < 94 ? 1u : (i < 94 + 94 * 94 ? 2u : 3u)) << i;
    for (char c : id) ASSERT_TRUE(c >= '!' && c <= '~') << i;
    ASSERT_TRUE(seen.insert(id).second) << "code " << id << " of wire " << i << " given twice";
  }
}

TEST(VcdWriter, ChangesAtOneInstantShareOneMarkAndRepeatsAreDropped) {
  std::ostringstream out;
  VcdWriter w(VcdWriter::to_stream(out), kTwo);
  w.change(0, 1, true);  // replaces PB3's initial value
  w.change(10, 0, false);
  w.change(10, 1, false);
  w.change(20, 0, false);  // PA9 is low already: no mark at 20
  w.change(30, 1, true);
  w.change(30, 1, false);  // set twice at 30: the last level, which it already has
  w.change(40, 0, true);
  w.change(40, 0, false);
  w.change(40, 0, true);  // set three times at 40: the last level counts
  w.finish(40);
  const auto vcd = read_vcd(out.str());
  ASSERT_EQ(vcd.error, "");
  EXPECT_EQ(vcd.timescale, "1 ns");
  EXPECT_EQ(vcd.initial.at("PA9"), true);
  EXPECT_EQ(vcd.initial.at("PB3"), true);
  EXPECT_EQ(vcd.marks, (std::vector<uint64_t>{0, 10, 40}));
  EXPECT_EQ(vcd.changes.at("PA9"), (std::vector<Change>{{10, false}, {40, true}}));
  EXPECT_EQ(vcd.changes.at("PB3"), (std::vector<Change>{{10, false}}));
}

TEST(VcdWriter, TimeThatGoesBackIsRefused) {
  std::ostringstream out;
  VcdWriter w(VcdWriter::to_stream(out), kTwo);
  w.change(500, 0, false);
  w.change(500, 1, true);
  EXPECT_THROW(w.change(499, 0, true), std::invalid_argument);
  EXPECT_THROW(w.change(600, 2, true), std::invalid_argument);  // no third wire
}

// /dev/full takes the open and fails every write, as a full disk does.
TEST(VcdWriter, AFailingStreamIsReported) {
  std::ofstream full("/dev/full", std::ios::binary);
  ASSERT_TRUE(full.is_open());
  VcdWriter w(VcdWriter::to_stream(full), kTwo);
  EXPECT_FALSE(w.ok());
  for (uint64_t t = 1; t < 100000; ++t) w.change(t, 0, (t & 1) != 0);
  w.finish(100000);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.bytes_written(), 0u);
}

// A sink that takes the header and then fails: nothing is handed to it after the failure, and
// only what it took counts as written.
TEST(VcdWriter, NothingGoesToASinkAfterItFailed) {
  int calls = 0;
  size_t taken = 0;
  VcdWriter w(
      [&](std::string_view text) {
        ++calls;
        if (calls > 1) return false;
        taken = text.size();
        return true;
      },
      kTwo);
  EXPECT_TRUE(w.ok());
  for (uint64_t t = 1; t < 100000; ++t) w.change(t, 0, (t & 1) != 0);  // several 64 KB blocks
  w.finish(100000);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(w.bytes_written(), taken);
}

}  // namespace

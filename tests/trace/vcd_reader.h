// A reader of the VCD the tracer writes, for the tests: the wires' names and their changes in time.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace trace_test {

struct Change {
  uint64_t ns;
  bool level;
  bool operator==(const Change&) const = default;
  friend void PrintTo(const Change& c, std::ostream* os) { *os << "{" << c.ns << " ns, " << c.level << "}"; }
};

struct Vcd {
  std::string timescale;                               // "1 ns"
  std::vector<std::string> names;                      // in the order of the $var lines
  std::map<std::string, bool> initial;                 // $dumpvars
  std::map<std::string, std::vector<Change>> changes;  // after $dumpvars, per wire
  std::vector<uint64_t> marks;                         // every #t in the file
  std::string error;                                   // empty when the file was well formed
};

// Reads `text`; a malformed file, an unknown id, a wire without an initial value or time marks
// that do not strictly increase are reported in `error`.
Vcd read_vcd(const std::string& text);

}  // namespace trace_test

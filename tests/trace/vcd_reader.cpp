// The tests' VCD reader.
#include "trace/vcd_reader.h"

#include <sstream>

namespace trace_test {

namespace {

// Reads the words up to "$end".
std::vector<std::string> section(std::istringstream& in) {
  std::vector<std::string> words;
  std::string w;
  while (in >> w && w != "$end") words.push_back(w);
  return words;
}

}  // namespace

Vcd read_vcd(const std::string& text) {
  Vcd vcd;
  std::map<std::string, std::string> name_of;  // id -> name
  const auto fail = [&vcd](std::string why) {
    vcd.error = std::move(why);
    return vcd;
  };
  std::istringstream in(text);
  std::string w;
  bool in_dumpvars = false, defined = false;
  while (in >> w) {
    if (w == "$timescale") {
      const auto words = section(in);
      for (const auto& x : words) vcd.timescale += (vcd.timescale.empty() ? "" : " ") + x;
    } else if (w == "$var") {
      const auto words = section(in);  // wire 1 <id> <name>
      if (words.size() != 4 || words[0] != "wire" || words[1] != "1") return fail("bad $var");
      name_of[words[2]] = words[3];
      vcd.names.push_back(words[3]);
    } else if (w == "$enddefinitions") {
      section(in);
      defined = true;
    } else if (w == "$dumpvars") {
      in_dumpvars = true;
    } else if (w == "$end" && in_dumpvars) {
      in_dumpvars = false;
    } else if (w[0] == '$') {
      section(in);  // $version, $scope, $upscope, $date, $comment
    } else if (w[0] == '#') {
      const uint64_t t = std::stoull(w.substr(1));
      if (!vcd.marks.empty() && t <= vcd.marks.back()) return fail("time mark " + w + " does not increase");
      vcd.marks.push_back(t);
    } else if ((w[0] == '0' || w[0] == '1') && defined) {
      const auto it = name_of.find(w.substr(1));
      if (it == name_of.end() || vcd.marks.empty()) return fail("change " + w + " of no wire or before #0");
      if (in_dumpvars) vcd.initial[it->second] = w[0] == '1';
      else vcd.changes[it->second].push_back({vcd.marks.back(), w[0] == '1'});
    } else {
      return fail("unexpected '" + w + "'");
    }
  }
  for (const auto& n : vcd.names)
    if (!vcd.initial.count(n)) return fail("no initial value for " + n);
  return vcd;
}

}  // namespace trace_test

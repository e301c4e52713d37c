// sigrok-cli, the independent decoder the pin-trace tests read their VCD files with.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

namespace sim::test {

struct SigrokResult {
  bool ok = false;
  std::string bytes;  // the decoded bytes in order
  std::string text;   // sigrok-cli's own output, for failure messages
};

// sigrok-cli on a VCD file: `input` options of its VCD reader (":downsample=1000"), a protocol
// decoder with its options ("uart:rx=PA9:baudrate=9600") and the annotation that carries the
// data bytes ("uart=rx-data"), whose lines read "uart-1: 41".
inline SigrokResult sigrok_decode(const std::string& vcd, const std::string& input, const std::string& decoder,
                                  const std::string& annotation) {
  SigrokResult r;
  const std::string cmd =
      "sigrok-cli -i '" + vcd + "' -I vcd" + input + " -P " + decoder + " -A " + annotation + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    r.text = "cannot run sigrok-cli";
    return r;
  }
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.text.append(buf, n);
  const int status = pclose(p);
  r.ok = status == 0;
  if (!r.ok) r.text += "\n(" + cmd + " failed; sigrok-cli comes with tools/setup)";
  std::istringstream lines(r.text);
  for (std::string line; r.ok && std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos)
      r.bytes.push_back(static_cast<char>(std::stoul(line.substr(colon + 2), nullptr, 16)));
  }
  return r;
}

}  // namespace sim::test

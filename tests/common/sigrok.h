// sigrok-cli, the independent decoder the pin-trace tests read their VCD files with.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "e2e/sim_process.h"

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
  const std::vector<std::string> argv = {"sigrok-cli", "-i", vcd, "-I", "vcd" + input, "-P", decoder, "-A", annotation};
  const e2e::ProgramRun run = e2e::run_program(argv);
  r.text = run.out + run.err + run.error;
  r.ok = run.ok();
  if (!r.ok) {
    std::string cmd;
    for (const std::string& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    r.text += "\n(" + cmd + " failed; sigrok-cli comes with tools/setup)";
  }
  std::istringstream lines(r.text);
  for (std::string line; r.ok && std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos)
      r.bytes.push_back(static_cast<char>(std::stoul(line.substr(colon + 2), nullptr, 16)));
  }
  return r;
}

}  // namespace sim::test

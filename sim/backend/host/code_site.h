// Names the firmware function behind a host code address, for halt reports.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct CodeSite {
  uintptr_t pc = 0;      // host address of the call into the register port
  std::string function;  // demangled name, or empty when the symbol table does not know it
};

// The firmware function that called the register port at `site` (a hook's return address).
// When `site` lies in one of the port's own inline helpers (hal::Reg, __NOP, ... which the
// compiler keeps out of line without optimisation), the caller's stack is walked up past them.
CodeSite firmware_site(const void* site);

}  // namespace sim

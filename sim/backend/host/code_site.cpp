// Host code addresses to firmware function names, through the dynamic symbol table (-rdynamic).
#include "sim/backend/host/code_site.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <string_view>

namespace sim {

namespace {

std::string symbol_at(const void* addr) {
  // A return address may lie just past the end of its function (a call to a noreturn function
  // as the last instruction), so look up the byte before it.
  Dl_info info{};
  const void* probe = static_cast<const char*>(addr) - 1;
  if (dladdr(probe, &info) == 0 || info.dli_sname == nullptr) return {};
  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
  std::free(demangled);
  return name;
}

// The register port's own helpers, inlined when optimising and out of line without.
bool is_port_helper(std::string_view name) {
  if (name.ends_with("()")) name.remove_suffix(2);  // demangled C++ names carry their parameters
  return name.starts_with("hal::") || name == "__NOP" || name == "__WFI" || name == "__disable_irq" ||
         name == "__enable_irq" || name == "__get_PRIMASK";
}

}  // namespace

CodeSite firmware_site(const void* site) {
  CodeSite result{reinterpret_cast<uintptr_t>(site) - 1, symbol_at(site)};
  if (!is_port_helper(result.function)) return result;
  void* frames[48];
  const int n = backtrace(frames, 48);
  int i = 0;
  while (i < n && frames[i] != site) ++i;
  for (++i; i < n; ++i) {
    std::string name = symbol_at(frames[i]);
    if (!is_port_helper(name)) return {reinterpret_cast<uintptr_t>(frames[i]) - 1, name};
  }
  return result;
}

}  // namespace sim

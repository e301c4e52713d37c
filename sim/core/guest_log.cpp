// Guest error log.
#include "sim/core/guest_log.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

void GuestLog::report(const char* model, const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  entries_.push_back(std::string(model) + ": " + text);
}

std::string GuestLog::text() const {
  std::string all;
  for (const std::string& e : entries_) all += e + "\n";
  return all;
}

}  // namespace sim

// Accesses that the hardware would not accept, reported by the models. Tests expect it empty.
#pragma once

#include <string>
#include <vector>

namespace sim {

class GuestLog {
 public:
  // printf-style; one entry per offending access, prefixed by the model's name.
  void report(const char* model, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  const std::vector<std::string>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  // Joined with newlines, for test failure messages.
  std::string text() const;

 private:
  std::vector<std::string> entries_;
};

}  // namespace sim

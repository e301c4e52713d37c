// The user LED LD2 on PA5: its level and its latest changes.
#pragma once

#include <utility>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/history.h"

namespace sim {

class Led {
 public:
  // Changes retained at least (see History); a request makes one at most.
  static constexpr size_t kKeep = 1024;

  explicit Led(Clock& clock) : clock_(clock) {}

  // The board calls this with PA5's driven level; LD2 lights when PA5 is high.
  void drive(bool level);

  bool on() const { return on_; }
  // One entry per change of level, with the virtual time it happened, oldest first; starts off
  // (not recorded). The newest kKeep changes at least.
  const std::vector<std::pair<Duration, bool>>& history() const { return history_.items(); }
  // Changes since power-up, retained or not.
  uint64_t changes() const { return history_.total(); }

 private:
  Clock& clock_;
  bool on_ = false;
  History<std::pair<Duration, bool>> history_{kKeep};
};

}  // namespace sim

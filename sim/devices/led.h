// The user LED LD2 on PA5: its level and every time it changed.
#pragma once

#include <utility>
#include <vector>

#include "sim/core/clock.h"

namespace sim {

class Led {
 public:
  explicit Led(Clock& clock) : clock_(clock) {}

  // The board calls this with PA5's driven level; LD2 lights when PA5 is high.
  void drive(bool level);

  bool on() const { return on_; }
  // One entry per change of level, with the virtual time it happened; starts off (not recorded).
  const std::vector<std::pair<Duration, bool>>& history() const { return history_; }

 private:
  Clock& clock_;
  bool on_ = false;
  std::vector<std::pair<Duration, bool>> history_;
};

}  // namespace sim

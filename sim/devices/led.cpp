// The user LED LD2.
#include "sim/devices/led.h"

namespace sim {

void Led::drive(bool level) {
  if (level == on_) return;
  on_ = level;
  history_.push({clock_.now(), level});
}

}  // namespace sim

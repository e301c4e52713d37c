// Names of the ways the firmware can stop, for messages.
#include "sim/core/backend.h"

namespace sim {

const char* to_string(Halt::Reason r) {
  switch (r) {
    case Halt::Reason::kNone: return "running";
    case Halt::Reason::kReturned: return "entry function returned";
    case Halt::Reason::kMaskedLoop: return "endless loop with interrupts masked";
    case Halt::Reason::kHardFault: return "hard fault";
    case Halt::Reason::kUnmappedAccess: return "access to an unmapped address";
    case Halt::Reason::kDefaultHandler: return "device interrupt reached Default_Handler";
    case Halt::Reason::kGuestError: return "guest error";
  }
  return "unknown halt reason";
}

}  // namespace sim

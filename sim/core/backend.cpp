// What both back ends share: the run limits, the skipper's switch, the names of the halts.
#include "sim/core/backend.h"

#include <stdexcept>

#include "sim/core/clock.h"
#include "sim/core/wait_skipper.h"

namespace sim {

namespace {

// `limit` from `now`; Duration::max() where that lies past the end of virtual time.
Duration deadline_after(Duration now, Duration limit) {
  return limit >= Duration::max() - now ? Duration::max() : now + limit;
}

}  // namespace

void Backend::run_for(Duration d) {
  if (d == Duration(0)) return;
  run_to(deadline_after(now(), d), nullptr);
}

bool Backend::run_until(const std::function<bool()>& cond, Duration limit) {
  if (cond()) return true;
  return run_to(deadline_after(now(), limit), &cond) || cond();
}

Duration Backend::now() const {
  if (clock_ == nullptr)
    throw std::logic_error(std::string("the ") + name() + " back end runs without binding its board's clock (bind())");
  return clock_->now();
}

bool Backend::run_to(Duration, const std::function<bool()>*) {
  throw std::logic_error(std::string("the ") + name() + " back end overrides neither run_to nor run_for and run_until");
}

void Backend::set_fast_forward(bool on) {
  if (skipper_ != nullptr) skipper_->set_enabled(on);
}

uint64_t Backend::skipped_cycles() const { return skipper_ != nullptr ? skipper_->skipped_cycles() : 0; }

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

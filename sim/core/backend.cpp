// What both back ends share: the run limits, the skipper, the building of halts and their names,
// the endless-loop rule.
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
  if (skipper_) skipper_->set_enabled(on);
}

uint64_t Backend::skipped_cycles() const { return skipper_ ? skipper_->skipped_cycles() : 0; }

bool Backend::record_halt(Halt::Reason reason, uint32_t pc, std::string function, const std::string& what,
                          const std::string& place) {
  if (halted()) return false;
  halt_.reason = reason;
  halt_.pc = pc;
  halt_.function = std::move(function);
  halt_.text = std::string(to_string(reason)) + ": " + what + (place.empty() ? std::string() : " at " + place) +
               (halt_.function.empty() ? std::string() : " in " + halt_.function);
  return true;
}

void Backend::forget_halt() {
  halt_ = Halt{};
  halt_request_ = Halt{};
  masked_since_ = Duration::max();
}

bool Backend::masked_too_long(Duration now, bool masked, uint64_t activity) {
  if (!masked) {
    masked_since_ = Duration::max();
    return false;
  }
  if (masked_since_ == Duration::max() || activity != masked_activity_) {
    masked_since_ = now;
    masked_activity_ = activity;
    return false;
  }
  return now - masked_since_ >= kEndlessLoopLimit;
}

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

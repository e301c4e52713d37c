// Guest errors on netlamp-sim's standard error.
#include "sim/app/guest_errors.h"

namespace sim::app {

GuestErrorEcho::GuestErrorEcho(GuestLog& log, Backend& backend, Options::GuestErrors mode, std::FILE* out)
    : log_(log),
      backend_(backend),
      fatal_(mode == Options::GuestErrors::kFatal),
      out_(out),
      next_summary_(std::chrono::steady_clock::now() + kSummaryEvery),
      subscription_(log.subscribe([this](const GuestLog::Entry& e) { on_entry(e); })) {}

void GuestErrorEcho::on_entry(const GuestLog::Entry& e) {
  // Only the firmware's own faults halt it; a model's gap or a broken device timing is shown.
  if (fatal_ && !halt_requested_ && e.fault == GuestLog::Fault::kGuestError) {
    halt_requested_ = true;
    backend_.request_halt(Halt::Reason::kGuestError, e.text);
  }
  const bool other = e.kind == GuestLog::kOtherKinds;
  if (!other && told_.size() <= e.kind) told_.resize(e.kind + 1, 0);
  uint64_t& told = other ? other_told_ : told_[e.kind];
  if (told >= (other ? 1 : kShownPerKind)) return;  // counted, summed up later
  ++told;
  std::fprintf(out_, "netlamp-sim: %s at %.6f s: %s", GuestLog::fault_name(e.fault), to_seconds(e.at), e.text.c_str());
  if (other) std::fputs(" (reports of more kinds than the log tells apart; the rest are counted together)", out_);
  else if (told == kShownPerKind)
    std::fprintf(out_, " (shown %llu times; further ones of this kind are counted)",
                 static_cast<unsigned long long>(kShownPerKind));
  std::fputc('\n', out_);
}

void GuestErrorEcho::summarize() {
  const std::vector<GuestLog::Kind>& kinds = log_.kinds();
  for (size_t i = 0; i < kinds.size() && i < told_.size(); ++i) {
    if (kinds[i].count <= told_[i]) continue;
    std::fprintf(out_, "netlamp-sim: %s repeated %llu more times (%llu in all, the last at %.6f s): %s\n",
                 GuestLog::fault_name(kinds[i].fault), static_cast<unsigned long long>(kinds[i].count - told_[i]),
                 static_cast<unsigned long long>(kinds[i].count), to_seconds(kinds[i].last_at), kinds[i].first.c_str());
    told_[i] = kinds[i].count;
  }
  if (log_.other_kinds() > other_told_) {
    std::fprintf(out_, "netlamp-sim: %llu more reports of other kinds (%llu in all)\n",
                 static_cast<unsigned long long>(log_.other_kinds() - other_told_),
                 static_cast<unsigned long long>(log_.other_kinds()));
    other_told_ = log_.other_kinds();
  }
}

void GuestErrorEcho::tick(Duration) {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_summary_) return;
  next_summary_ = now + kSummaryEvery;
  summarize();
}

void GuestErrorEcho::stop() { summarize(); }

}  // namespace sim::app

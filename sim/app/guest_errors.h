// netlamp-sim's view of the models' fault log on standard error, and --guest-errors=fatal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/app/attachment.h"
#include "sim/core/guest_log.h"

namespace sim::app {

// Prints each new entry (guest error, model gap, timing violation) as it happens: the first kShownPerKind of each kind
// in full, the repeats counted and summed up in one line per kind at most every kSummaryEvery of wall time and when the
// run ends, so a firmware that loops on a bad access cannot flood the terminal. With --guest-errors=fatal the first
// guest error also halts the firmware; the model's own gaps and timing violations never do.
class GuestErrorEcho : public Attachment {
 public:
  static constexpr uint64_t kShownPerKind = 3;
  static constexpr std::chrono::seconds kSummaryEvery{5};

  GuestErrorEcho(GuestLog& log, Backend& backend, Options::GuestErrors mode, std::FILE* out = stderr);
  void tick(Duration now) override;
  void stop() override;

 private:
  void on_entry(const GuestLog::Entry& e);
  void summarize();

  GuestLog& log_;
  Backend& backend_;
  const bool fatal_;
  std::FILE* out_;
  bool halt_requested_ = false;
  std::vector<uint64_t> told_;  // per kind: how many of its entries have been shown or summed up
  uint64_t other_told_ = 0;
  std::chrono::steady_clock::time_point next_summary_;
  GuestLog::Subscription subscription_;
};

}  // namespace sim::app

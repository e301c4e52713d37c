// What the models report: accesses the hardware would not accept (guest errors), features the
// firmware switched on that a model does not implement, and waits a device's datasheet asks for
// that the firmware broke (timing violations). Tests expect it empty; netlamp-sim shows it as it
// grows, each entry under its kind of fault.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/time.h"

namespace sim {

class Clock;

// Bounded for runs of any length: the first kMaxEntries entries are kept in full, and every
// entry is counted by its kind. A kind is the model and the text with its numbers masked
// (values, addresses, offsets, sizes), so a loop that writes ever other values to one register
// is one kind, while accesses to two registers are two. Up to kMaxKinds kinds are told apart;
// entries of later new kinds are counted together (other_kinds()).
class GuestLog {
 public:
  // The firmware did something the hardware would not accept; the model does not implement what
  // the firmware asked for (the board will differ from the chip, the firmware may be right); the
  // firmware broke a device's timing. Only the first is the firmware's fault for certain.
  enum class Fault : uint8_t { kGuestError, kUnimplemented, kTiming };
  static constexpr size_t kFaults = 3;
  // "guest error", "not implemented in the model", "timing violation"
  static const char* fault_name(Fault f);

  static constexpr size_t kMaxEntries = 200;
  static constexpr size_t kMaxKinds = 64;
  // kind index of an entry whose kind came after the first kMaxKinds
  static constexpr size_t kOtherKinds = kMaxKinds;

  struct Kind {
    std::string first;  // the first entry of this kind, "MODEL: text"
    uint64_t count = 0;
    Duration first_at{}, last_at{};  // virtual time (0 without a clock)
    std::string key;                 // what tells kinds apart
    Fault fault = Fault::kGuestError;
  };
  // What a listener is told about one entry.
  struct Entry {
    const std::string& text;  // "MODEL: text"
    size_t kind;              // index into kinds(), or kOtherKinds
    uint64_t occurrence;      // 1 for the first of its kind (counted among other kinds for kOtherKinds)
    Duration at;
    Fault fault;
  };
  using Listener = std::function<void(const Entry&)>;

  // Listens for as long as it lives (movable; unsubscribes when destroyed).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(GuestLog* log, uint64_t id) : log_(log), id_(id) {}
    Subscription(Subscription&& o) noexcept : log_(o.log_), id_(o.id_) { o.log_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    GuestLog* log_ = nullptr;
    uint64_t id_ = 0;
  };

  // Entries are stamped with the clock's time when there is one.
  explicit GuestLog(const Clock* clock = nullptr) : clock_(clock) {}
  GuestLog(const GuestLog&) = delete;
  GuestLog& operator=(const GuestLog&) = delete;

  // printf-style; one entry per offending access, prefixed by the model's name: a guest error,
  // a feature the model does not implement, a broken device timing.
  void report(const char* model, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void report_unimplemented(const char* model, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void report_timing(const char* model, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void vreport(Fault fault, const char* model, const char* fmt, va_list ap) __attribute__((format(printf, 4, 0)));

  // The first kMaxEntries entries, in order.
  const std::vector<std::string>& entries() const { return entries_; }
  const std::vector<Kind>& kinds() const { return kinds_; }
  // Every entry so far, kept or not; those not kept in entries(); those of kinds beyond kMaxKinds.
  uint64_t total() const { return total_; }
  uint64_t not_kept() const { return total_ - entries_.size(); }
  uint64_t other_kinds() const { return other_kinds_; }
  bool empty() const { return total_ == 0; }
  // Every entry so far of one kind of fault.
  uint64_t count(Fault f) const { return by_fault_[static_cast<size_t>(f)]; }
  void clear();
  // The kept entries joined with newlines, and a line on those not kept, for test failure messages.
  std::string text() const;

  // While one lives, reports are dropped: they come from a debugger's access (through the chip's
  // debug port), which the hardware accepts and which is not the firmware's doing. Nests.
  class DebugAccess {
   public:
    explicit DebugAccess(GuestLog& log) : log_(log) { ++log_.debug_accesses_; }
    ~DebugAccess() { --log_.debug_accesses_; }
    DebugAccess(const DebugAccess&) = delete;
    DebugAccess& operator=(const DebugAccess&) = delete;

   private:
    GuestLog& log_;
  };

  // Calls `listener` after each entry is counted, on the thread that reported it (the one
  // that runs the firmware), for as long as the subscription lives.
  [[nodiscard]] Subscription subscribe(Listener listener);

 private:
  void add(Fault fault, const char* model, const char* text);
  size_t kind_of(Fault fault, const std::string& entry);
  void unsubscribe(uint64_t id);

  const Clock* clock_;
  std::vector<std::string> entries_;
  std::vector<Kind> kinds_;
  uint64_t total_ = 0;
  uint64_t other_kinds_ = 0;
  uint64_t by_fault_[kFaults] = {};
  std::vector<std::pair<uint64_t, Listener>> listeners_;
  uint64_t next_listener_ = 1;
  unsigned debug_accesses_ = 0;
};

}  // namespace sim

// The models' fault log.
#include "sim/core/guest_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/core/clock.h"

namespace sim {

namespace {

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The entry with each number that stands on its own ("0x4000441C", "12", "115200.5") replaced by
// '#'; digits inside a name ("USART1", "CR2") stay.
std::string kind_key(const std::string& entry) {
  std::string key;
  key.reserve(entry.size());
  for (size_t i = 0; i < entry.size();) {
    if (!is_digit(entry[i]) || (i > 0 && is_word(entry[i - 1]))) {
      key += entry[i++];
      continue;
    }
    if (entry[i] == '0' && i + 2 < entry.size() && (entry[i + 1] == 'x' || entry[i + 1] == 'X') &&
        is_hex(entry[i + 2])) {
      i += 2;
      while (i < entry.size() && is_hex(entry[i])) ++i;
    } else {
      while (i < entry.size() && is_digit(entry[i])) ++i;
      if (i + 1 < entry.size() && entry[i] == '.' && is_digit(entry[i + 1]))
        for (++i; i < entry.size() && is_digit(entry[i]);) ++i;
    }
    key += '#';
  }
  return key;
}

}  // namespace

GuestLog::Subscription& GuestLog::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    if (log_ != nullptr) log_->unsubscribe(id_);
    log_ = o.log_;
    id_ = o.id_;
    o.log_ = nullptr;
  }
  return *this;
}

GuestLog::Subscription::~Subscription() {
  if (log_ != nullptr) log_->unsubscribe(id_);
}

const char* GuestLog::fault_name(Fault f) {
  switch (f) {
    case Fault::kGuestError: return "guest error";
    case Fault::kUnimplemented: return "not implemented in the model";
    case Fault::kTiming: return "timing violation";
  }
  return "fault";
}

void GuestLog::report(const char* model, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(Fault::kGuestError, model, fmt, ap);
  va_end(ap);
}

void GuestLog::report_unimplemented(const char* model, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(Fault::kUnimplemented, model, fmt, ap);
  va_end(ap);
}

void GuestLog::report_timing(const char* model, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vreport(Fault::kTiming, model, fmt, ap);
  va_end(ap);
}

void GuestLog::vreport(Fault fault, const char* model, const char* fmt, va_list ap) {
  if (debug_accesses_ > 0) return;  // a debugger's access is none of the firmware's doing
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, ap);
  add(fault, model, text);
}

void GuestLog::add(Fault fault, const char* model, const char* text) {
  std::string entry = std::string(model) + ": " + text;
  const Duration at = clock_ != nullptr ? clock_->now() : Duration(0);
  ++total_;
  ++by_fault_[static_cast<size_t>(fault)];
  const size_t kind = kind_of(fault, entry);
  uint64_t occurrence = 0;
  if (kind == kOtherKinds) {
    occurrence = ++other_kinds_;
  } else {
    Kind& k = kinds_[kind];
    if (k.count == 0) k.first_at = at;
    k.last_at = at;
    occurrence = ++k.count;
  }
  if (entries_.size() < kMaxEntries) entries_.push_back(entry);
  const Entry e{entry, kind, occurrence, at, fault};
  for (const auto& [id, listener] : listeners_) listener(e);
}

size_t GuestLog::kind_of(Fault fault, const std::string& entry) {
  std::string key = kind_key(entry);
  for (size_t i = 0; i < kinds_.size(); ++i)
    if (kinds_[i].fault == fault && kinds_[i].key == key) return i;
  if (kinds_.size() >= kMaxKinds) return kOtherKinds;
  kinds_.push_back(Kind{entry, 0, {}, {}, std::move(key), fault});
  return kinds_.size() - 1;
}

void GuestLog::clear() {
  entries_.clear();
  kinds_.clear();
  total_ = 0;
  other_kinds_ = 0;
  for (uint64_t& n : by_fault_) n = 0;
}

std::string GuestLog::text() const {
  std::string all;
  for (const std::string& e : entries_) all += e + "\n";
  if (not_kept() > 0) all += "(" + std::to_string(not_kept()) + " further reports not kept, only counted by kind)\n";
  return all;
}

GuestLog::Subscription GuestLog::subscribe(Listener listener) {
  const uint64_t id = next_listener_++;
  listeners_.emplace_back(id, std::move(listener));
  return Subscription(this, id);
}

void GuestLog::unsubscribe(uint64_t id) {
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

}  // namespace sim

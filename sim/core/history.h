// A bounded history for tests and views: the newest entries of a log a model keeps, and a count of
// the older ones that fell out, so a run of any length holds a fixed amount of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

// Keeps at least the newest `keep` entries and never `2 * keep` or more: once the sequence
// reaches twice its size, the oldest entries beyond `keep` fall out in one step (so the copying
// stays rare and an append stays O(1) on average). keep 0 retains nothing and only counts.
// Positions in the whole log stay meaningful: entry i of items() is entry dropped() + i of the
// log since the last clear(). Seq is std::vector<T> or, for text, std::string.
template <typename T, typename Seq = std::vector<T>>
class History {
 public:
  explicit History(size_t keep) : keep_(keep) {}

  void push(T value) {
    items_.push_back(std::move(value));
    if (items_.size() >= 2 * keep_) trim(keep_);
  }
  // The newest entry; the history must not be empty.
  T& back() { return items_.back(); }

  const Seq& items() const { return items_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // Entries that fell out since the last clear(); the log position of items()[0].
  uint64_t dropped() const { return dropped_; }
  // Entries pushed since the last clear(): the log position of the next one.
  uint64_t total() const { return dropped_ + items_.size(); }
  size_t keep() const { return keep_; }
  // A smaller size takes effect at once.
  void set_keep(size_t keep) {
    keep_ = keep;
    if (items_.size() >= 2 * keep_) trim(keep_);
  }
  void clear() {
    items_.clear();
    dropped_ = 0;
  }

 private:
  void trim(size_t leave) {
    const size_t n = items_.size() - leave;
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
    dropped_ += n;
  }

  size_t keep_;
  Seq items_;
  uint64_t dropped_ = 0;
};

}  // namespace sim

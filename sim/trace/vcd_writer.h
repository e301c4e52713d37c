// A streaming writer of IEEE 1364 value change dumps (VCD) of 1-bit wires, in nanoseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::trace {

class VcdWriter {
 public:
  struct Wire {
    std::string name;
    bool initial = false;  // the level at time 0
  };

  // Where the text goes, a block at a time; returns false once writing has failed.
  using Sink = std::function<bool(std::string_view text)>;
  // A sink that writes to `out` (which must outlive it) and flushes after each block.
  static Sink to_stream(std::ostream& out);

  // Writes the header at once; the initial values follow with the first change at a later time
  // (changes at time 0 still replace them).
  VcdWriter(Sink sink, std::span<const Wire> wires, std::string_view scope = "board");
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // The wire's level from time_ns on. Times never go back: an earlier one than the last change
  // throws std::invalid_argument. Changes at one instant share one time mark; a wire set twice
  // at one instant keeps the last level, and a level it already has is not written.
  void change(uint64_t time_ns, size_t wire, bool level);
  // Writes the pending instant and a last time mark at end_ns (when later), and flushes.
  void finish(uint64_t end_ns);
  // Hands the buffered text to the sink.
  void flush();

  // False once the sink failed (a full disk, a closed pipe): the file is then incomplete, and
  // nothing more is handed to it.
  bool ok() const { return ok_; }
  uint64_t bytes_written() const { return bytes_; }
  size_t wire_count() const { return level_.size(); }
  // The identifier code of wire `index`: printable characters '!' to '~', shortest first.
  static std::string id_of(size_t index);

 private:
  void close_instant();
  void put_time(uint64_t t);
  void put_level(size_t wire, bool level);

  static constexpr size_t kFlushAt = size_t{64} * 1024;

  Sink sink_;
  std::vector<std::string> ids_;
  std::vector<bool> level_;      // levels as written
  std::vector<bool> pending_;    // levels of the open instant
  std::vector<size_t> touched_;  // wires changed in the open instant
  std::vector<bool> is_touched_;
  uint64_t instant_ = 0;      // time of the open instant
  bool initial_open_ = true;  // the open instant is time 0 with the initial values
  std::string buf_;
  uint64_t bytes_ = 0;
  bool ok_ = true;
};

}  // namespace sim::trace

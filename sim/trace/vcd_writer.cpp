// VCD writer. The layout follows IEEE 1364 section 18: header sections, one `$var wire 1` per
// signal in one scope, `$enddefinitions`, the initial values in `$dumpvars` at #0, then `#t`
// time marks each followed by the changes `0<id>` / `1<id>` at that time.
#include "sim/trace/vcd_writer.h"

#include <charconv>
#include <stdexcept>

namespace sim::trace {

std::string VcdWriter::id_of(size_t index) {
  constexpr size_t kFirst = '!', kCount = '~' - '!' + 1;  // 94 printable codes
  std::string id;
  do {
    id.push_back(static_cast<char>(kFirst + index % kCount));
    index /= kCount;
  } while (index-- > 0);
  return id;
}

VcdWriter::Sink VcdWriter::to_stream(std::ostream& out) {
  return [&out](std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return static_cast<bool>(out);
  };
}

VcdWriter::VcdWriter(Sink sink, std::span<const Wire> wires, std::string_view scope) : sink_(std::move(sink)) {
  buf_ += "$version netlamp-sim pin trace $end\n$timescale 1 ns $end\n$scope module ";
  buf_ += scope;
  buf_ += " $end\n";
  for (size_t i = 0; i < wires.size(); ++i) {
    ids_.push_back(id_of(i));
    level_.push_back(wires[i].initial);
    buf_ += "$var wire 1 " + ids_.back() + " " + wires[i].name + " $end\n";
  }
  buf_ += "$upscope $end\n$enddefinitions $end\n";
  pending_ = level_;
  is_touched_.assign(wires.size(), false);
  flush();
}

void VcdWriter::change(uint64_t time_ns, size_t wire, bool level) {
  if (wire >= level_.size())
    throw std::invalid_argument("VCD change for wire " + std::to_string(wire) + " of " + std::to_string(level_.size()));
  if (time_ns < instant_)
    throw std::invalid_argument("VCD change at " + std::to_string(time_ns) + " ns after one at " +
                                std::to_string(instant_) + " ns: times must not go back");
  if (time_ns > instant_) {
    close_instant();
    instant_ = time_ns;
  }
  if (initial_open_) {
    level_[wire] = level;  // still the initial values at #0
    return;
  }
  pending_[wire] = level;
  if (!is_touched_[wire]) {
    is_touched_[wire] = true;
    touched_.push_back(wire);
  }
}

void VcdWriter::close_instant() {
  if (initial_open_) {
    initial_open_ = false;
    buf_ += "#0\n$dumpvars\n";
    for (size_t w = 0; w < level_.size(); ++w) put_level(w, level_[w]);
    buf_ += "$end\n";
    pending_ = level_;
  } else {
    bool marked = false;
    for (size_t w : touched_) {
      is_touched_[w] = false;
      if (pending_[w] == level_[w]) continue;
      if (!marked) put_time(instant_);
      marked = true;
      level_[w] = pending_[w];
      put_level(w, level_[w]);
    }
    touched_.clear();
  }
  if (buf_.size() >= kFlushAt) flush();
}

void VcdWriter::put_time(uint64_t t) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, t).ptr;
  buf_ += '#';
  buf_.append(text, end);
  buf_ += '\n';
}

void VcdWriter::put_level(size_t wire, bool level) {
  buf_ += level ? '1' : '0';
  buf_ += ids_[wire];
  buf_ += '\n';
}

void VcdWriter::finish(uint64_t end_ns) {
  close_instant();
  if (end_ns > instant_) {
    put_time(end_ns);
    instant_ = end_ns;
  }
  flush();
}

void VcdWriter::flush() {
  if (!buf_.empty() && ok_) {
    ok_ = sink_(buf_);
    if (ok_) bytes_ += buf_.size();
  }
  buf_.clear();
}

}  // namespace sim::trace

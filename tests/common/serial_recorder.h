// The far end of a serial line in a test: what arrived, when and at what rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/serial.h"

namespace sim::test {

// Records every character with the time its stop bit ended (with a clock; 0 without) and the
// sender's bit rate, and passes it on to `onward` when there is one (a tap on a line).
class SerialRecorder : public SerialSink {
 public:
  struct Char {
    Duration t;
    uint16_t data;
    double rate;
  };
  explicit SerialRecorder(const Clock* clock = nullptr, SerialSink* onward = nullptr)
      : clock_(clock), onward_(onward) {}
  void receive_char(uint16_t data, double bit_rate) override {
    chars_.push_back({clock_ != nullptr ? clock_->now() : Duration(0), data, bit_rate});
    text_ += static_cast<char>(data & 0xFF);
    if (onward_ != nullptr) onward_->receive_char(data, bit_rate);
  }
  void set_clock(const Clock* clock) { clock_ = clock; }
  void set_onward(SerialSink* onward) { onward_ = onward; }

  const std::string& text() const { return text_; }
  const std::vector<Char>& chars() const { return chars_; }
  std::vector<Duration> times() const {
    std::vector<Duration> t;
    for (const Char& c : chars_) t.push_back(c.t);
    return t;
  }
  std::vector<double> rates() const {
    std::vector<double> r;
    for (const Char& c : chars_) r.push_back(c.rate);
    return r;
  }
  // When the latest character arrived; 0 before the first.
  Duration last() const { return chars_.empty() ? Duration(0) : chars_.back().t; }
  void clear() {
    chars_.clear();
    text_.clear();
  }

 private:
  const Clock* clock_;
  SerialSink* onward_;
  std::vector<Char> chars_;
  std::string text_;
};

}  // namespace sim::test

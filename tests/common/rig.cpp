// The virtual board with its devices and a back end of either kind, and the console waits.
#include "common/rig.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "sim/backend/host/host_backend.h"
// After every sim/ header: the firmware's headers bring its register macros.
#include "main.h"

namespace sim::test {

const char* name_of(Kind kind) { return kind == Kind::kHost ? "Host" : "Arm"; }

std::unique_ptr<Backend> make_backend(Kind kind, Board& board, const std::string& image) {
  if (kind == Kind::kHost) return std::make_unique<HostBackend>(board);
  if (const std::string missing = image_missing(image); !missing.empty()) throw std::runtime_error(missing);
  return std::make_unique<ArmBackend>(board, image);
}

Rig::Rig(Kind kind, bool with_module, const std::string& image) {
  if (!with_module) board.attach_module(nullptr);
  start(kind, image);
}

Rig::Rig(std::function<void()> entry, bool with_module) {
  if (!with_module) board.attach_module(nullptr);
  start(std::move(entry));
}

Rig::Rig(Unstarted, bool with_module) {
  if (!with_module) board.attach_module(nullptr);
}

Backend& Rig::cpu() {
  if (!cpu_) throw std::logic_error("the rig has no back end: start() it first");
  return *cpu_;
}

void Rig::start(Kind kind, const std::string& image) {
  cpu_.reset();  // one back end on the board at a time
  cpu_ = make_backend(kind, board, image);
}

void Rig::start(std::function<void()> entry) {
  cpu_.reset();  // one back end on the board at a time
  cpu_ = std::make_unique<HostBackend>(board, std::move(entry));
}

ArmBackend& Rig::arm() {
  auto* arm = dynamic_cast<ArmBackend*>(cpu_.get());
  if (arm == nullptr) throw std::logic_error("this rig runs the host back end, not the ARM image");
  return *arm;
}

size_t Rig::wait_console(std::string_view text, Duration limit, size_t from) {
  const Console& c = board.console();
  uint64_t scan = from;  // no match starts before this log position
  uint64_t checked = UINT64_MAX;
  size_t found = npos;
  // Checked at every step of the firmware: look only at what is new.
  run_until(
      [&] {
        if (c.total() == checked) return false;
        checked = c.total();
        const uint64_t at = std::max<uint64_t>(scan, c.start());
        const std::string_view tail = c.since(at);
        const size_t i = tail.find(text);
        if (i != std::string_view::npos) {
          found = static_cast<size_t>(at + i);
          return true;
        }
        scan = std::max<uint64_t>(at, at + tail.size() >= text.size() ? at + tail.size() - text.size() + 1 : 0);
        return false;
      },
      limit);
  return found;
}

bool Rig::wait_quiet(Duration quiet, Duration limit) {
  const Console& c = board.console();
  uint64_t last = c.total();
  Duration since = now();
  return run_until(
      [&] {
        if (c.total() != last) {
          last = c.total();
          since = now();
        }
        return now() - since >= quiet;
      },
      limit);
}

std::string Rig::bring_up() {
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    at = wait_console(kCmdEnd, seconds(4), at);
    if (at == npos) return "bring-up step " + std::to_string(i + 1) + " did not end; console:\n" + console();
    at += kCmdEnd.size();
  }
  run_for(milliseconds(1100));  // the last pause, then "WiFi module ready!" and the first window
  return "";
}

void Rig::finish_pass() {
  // A request's pass: its outcome line, the response's exchanges and summary, then the exchange
  // that closes its link.
  const auto last = [this](std::string_view text) { return console().rfind(text); };
  size_t outcome = last("Control received: ");
  const size_t invalid = last("Received invalid ctrl\r\n");
  if (outcome == npos || (invalid != npos && invalid > outcome)) outcome = invalid;
  // Text indices, which wait_console() takes as log positions from the retained text's start on.
  const auto position = [this](size_t index) { return static_cast<size_t>(board.console().start()) + index; };
  if (outcome != npos && console().find(kSumEnd, outcome) == npos) wait_console(kSumEnd, seconds(6), position(outcome));
  // The close exchange shows on the console only when its window has ended (the echo follows the
  // window): it is under way when the latest summary is the console's last exchange text and
  // named a link the module can have (one digit).
  const size_t summary = last(kSumEnd);
  if (summary == npos || (last(kCmdEnd) != npos && last(kCmdEnd) > summary)) return;
  constexpr std::string_view kSend = "AT+CIPSEND=";
  const std::string& c = console();
  const size_t send = c.rfind(kSend, summary);
  const size_t at = send + kSend.size();
  if (send == npos || at + 1 >= c.size() || !std::isdigit(static_cast<unsigned char>(c[at])) || c[at + 1] != ',')
    return;
  wait_console(kCmdEnd, seconds(3), position(summary));
}

size_t Rig::align_to_window() {
  finish_pass();
  const size_t from = board.console().total();
  module.inject("~");
  constexpr std::string_view kLine = "connectionID:   78 \r\n";
  const size_t at = wait_console(kLine, milliseconds(2100), from);
  return at == npos ? npos : at + kLine.size();
}

uint32_t Rig::module_link_overflows() {
  if (auto* arm = dynamic_cast<ArmBackend*>(cpu_.get())) return arm->read_symbol("wifi_rx_ring");
  return wifi_rx_ring.Overflows;
}

}  // namespace sim::test

// The virtual board as the tests and the benchmarks run the firmware on it: the board with the
// ESP8266 module on USART1 and the ST7789 panel on SPI1 (sim::VirtualBoard, as netlamp-sim has
// it), the firmware on a CPU back end of either kind, and the console waits the scenarios share.
// Free of GoogleTest, so the benchmarks use the same rig; rig_checks.h has the tests' assertions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/image.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/board/virtual_board.h"
#include "sim/core/backend.h"
#include "sim/core/time.h"
#include "sim/devices/esp8266.h"
#include "sim/devices/st7789.h"

namespace sim::test {

// kHost: the firmware compiled for the host (its main on a thread of its own);
// kArm: the linked image under the Unicorn CPU emulator.
enum class Kind { kHost, kArm };
const char* name_of(Kind kind);

// The back end of `kind` on `board`, the firmware's main about to run from reset; for kArm the
// image at `image`. A missing image throws std::runtime_error with image_missing()'s text.
std::unique_ptr<Backend> make_backend(Kind kind, Board& board, const std::string& image = image_path());

// The firmware's console texts the scenarios wait for.
inline constexpr std::string_view kCmdStart = "\r\n<-------- START response to sendCommandToWiFi() -------->\r\n";
inline constexpr std::string_view kCmdEnd = "\r\n>-------- END response to sendCommandToWiFi() --------<\r\n";
inline constexpr std::string_view kSumCmd = "\r\n================== Sent AT Cmd =================\r\n";
inline constexpr std::string_view kSumResponse = "\r\n=============== Sent HTTP response =============\r\n";
// The last line of the response sender's summary; the control loop's next window opens after it.
inline constexpr std::string_view kSumEnd = "\r\n================================================\r\n";

class Rig {
 public:
  static constexpr size_t npos = std::string::npos;

  // The firmware's main from reset on the back end of `kind` (the image at `image` for kArm).
  // Without `with_module` nothing listens on USART1 (the module stays off the line).
  explicit Rig(Kind kind = Kind::kHost, bool with_module = true, const std::string& image = image_path());
  // `entry` on the host back end's firmware thread: a test entry that calls firmware functions.
  explicit Rig(std::function<void()> entry, bool with_module = true);
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // No back end until start() gives it one (the host build's firmware allows one host back end
  // at a time in the process).
  struct Unstarted {};
  explicit Rig(Unstarted, bool with_module = true);

  // A fresh back end on the board and its models as they are now: the firmware's main from
  // reset on `kind`, or `entry` on the host back end.
  void start(Kind kind, const std::string& image = image_path());
  void start(std::function<void()> entry);
  // The back end gone, the board and its models left as they are.
  void stop() { cpu_.reset(); }

  VirtualBoard board;
  Esp8266& module = board.module();
  St7789& panel = board.panel();

  Backend& cpu();
  // The ARM back end; throws std::logic_error on a rig of the other kind.
  ArmBackend& arm();
  // The console's retained text; while less than Console::kKeep has come, a log position is an
  // index into it.
  const std::string& console() { return board.console().text(); }
  Duration now() { return board.clock().now(); }

  void run_for(Duration d) { cpu().run_for(d); }
  bool run_until(const std::function<bool()>& cond, Duration limit) { return cpu().run_until(cond, limit); }
  // Runs until the console holds `text` starting at log position `from` or later: the log
  // position where it starts, or npos after `limit`.
  size_t wait_console(std::string_view text, Duration limit, size_t from = 0);
  // Runs until the console has been quiet for `quiet`; false after `limit`.
  bool wait_quiet(Duration quiet, Duration limit);
  // Runs through the module bring-up until the control loop's first window is open: each of
  // the six commands' answers within 4 s, then the last pause. "" when it went so, else what
  // did not happen, with the console.
  std::string bring_up();
  // Runs to the end of a request's pass: a response's summary is followed by the exchange that
  // closes its link; waits for that exchange's end when one is open or about to open.
  void finish_pass();
  // Waits until the loop has just opened a fresh window (after finish_pass()): a one-byte burst is
  // injected and its connectionID line awaited. The console position after that line, or npos
  // when it did not come.
  size_t align_to_window();
  // The virtual time the console byte before log position `at` was sent: after the alignment
  // line, the moment the next window opens.
  Duration console_time(size_t at) { return board.console().bytes().at(at - 1 - board.console().start()).t; }
  // wifi_rx_ring's Overflows: characters the module link lost.
  uint32_t module_link_overflows();

 private:
  std::unique_ptr<Backend> cpu_;
};

}  // namespace sim::test

// ST7789V panel model: the serial command stream with D/C, CS and reset, frame memory and what a viewer sees.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/display_bus.h"
#include "sim/core/guest_log.h"
#include "sim/core/history.h"
#include "sim/core/time.h"
#include "sim/devices/png.h"

namespace sim {

// The controller as the write-only serial link sees it. Simplifications where the firmware
// cannot tell: frames arrive whole (no bit-level state); the frame memory keeps RGB565 (18 bpp
// data loses its lowest red and blue bit); 12 bpp, vertical scrolling and reads (no read-back
// line is wired) are reported, not modelled; vendor settings (voltages, porch, gamma, frame
// rate) are accepted and only logged; a partial mode's non-display area shows black; commands
// that break the datasheet's waits are carried out, recorded in timing_violations() and reported
// to the board's log as timing violations.
class St7789 : public DisplayBus {
 public:
  static constexpr int kWidth = 240;
  static constexpr int kHeight = 320;
  static constexpr size_t kPixelCount = size_t{kWidth} * kHeight;

  // One command as the controller took it: code, parameter bytes, and for a memory write the
  // number of pixel data bytes that followed it.
  struct Command {
    Duration t;
    uint8_t code = 0;
    std::vector<uint8_t> args;
    uint64_t data_bytes = 0;
  };
  // One frame as clocked in: a 16-bit frame is two bytes, most significant first. `t` is when
  // its last bit arrived; frames compare equal by content alone.
  struct Frame {
    uint16_t value;
    uint8_t bits;
    bool dc;
    Duration t{0};
    bool operator==(const Frame& o) const { return value == o.value && bits == o.bits && dc == o.dc; }
  };
  // One chip-select low period with the frames clocked in during it.
  struct Transaction {
    Duration start;
    std::vector<Frame> frames;
  };
  struct Window {
    uint16_t xs, xe, ys, ye;
  };
  // Datasheet timing the stream did not keep; the model carries on as if it had.
  struct TimingViolation {
    Duration t;
    std::string what;
  };

  St7789(const Clock& clock, GuestLog& log);

  // DisplayBus
  void frame(uint16_t value, unsigned bits, bool dc_high, unsigned spi_mode) override;
  void chip_select(bool high) override;
  void reset_line(bool high) override;

  // Controller state.
  bool in_reset() const { return in_reset_; }
  bool sleeping() const { return sleeping_; }
  bool display_on() const { return display_on_; }
  bool inverted() const { return inverted_; }
  bool partial_mode() const { return partial_; }
  bool idle_mode() const { return idle_; }
  uint8_t madctl() const { return madctl_; }
  uint8_t colmod() const { return colmod_; }
  Window window() const { return window_; }
  bool selected() const { return !cs_high_; }
  std::optional<unsigned> spi_mode() const { return spi_mode_; }

  // Frame memory in RGB565, panel coordinates (column 0..239, row 0..319).
  uint16_t pixel(int x, int y) const { return memory_[index(x, y)]; }
  // What a person looking at the panel sees at (x, y), in RGB565.
  uint16_t visible_pixel(int x, int y) const;
  Rgb565Image viewer_image() const;
  // The viewer image as PNG; throws std::runtime_error when the file cannot be written.
  void write_png(const std::string& path) const;

  // The controller's name of a command code ("RAMWR"), or "unknown".
  static const char* command_name(uint8_t code);

  // Logs since power-up (or the last clear_logs), each bounded: the newest entries, at least as
  // many as its size below and fewer than twice that (see History); the older ones are counted in
  // dropped(). The wire log is bounded by frames in the same way: once it holds twice its limit,
  // whole chip-select periods fall out, oldest first, until the limit is left; a single period of
  // twice the limit keeps only its first frames (wire_log_truncated()).
  static constexpr size_t kCommandLogKeep = 4096;     // the longest test needs 2042
  static constexpr size_t kWireLogFrames = 64 << 10;  // 2 MB at most; a full-screen fill is 76 800
  static constexpr size_t kViolationLogKeep = 256;
  static constexpr size_t kResetLogKeep = 256;
  struct Dropped {
    uint64_t commands = 0, transactions = 0, frames = 0, violations = 0, resets = 0;
  };
  const std::vector<Command>& commands() const { return commands_.items(); }
  const std::vector<Transaction>& transactions() const { return transactions_; }
  const std::vector<TimingViolation>& timing_violations() const { return violations_.items(); }
  // Every level change of the reset line, with its time.
  const std::vector<std::pair<Duration, bool>>& reset_history() const { return reset_history_.items(); }
  // Entries that fell out of the logs; frames counts those of dropped transactions and those a
  // truncated transaction did not keep.
  Dropped dropped() const;
  // Frames in the wire log now.
  uint64_t wire_log_frames() const { return wire_logged_; }
  uint64_t frames() const { return frames_; }  // taken while selected and out of reset
  uint64_t bytes() const { return bytes_; }
  uint64_t ignored_frames() const { return ignored_frames_; }  // while CS high or in reset
  // A transaction has been cut short since power-up (or the last clear_logs).
  bool wire_log_truncated() const { return wire_truncated_; }
  // The wire log's limit in frames (kWireLogFrames by default); a smaller one applies from the
  // next chip-select period on.
  void set_wire_log_limit(uint64_t frames) { wire_limit_ = frames; }
  void clear_logs();

 private:
  static constexpr Duration kMinResetPulse = microseconds(10);
  static constexpr Duration kResetRecovery = milliseconds(120);
  static constexpr Duration kWaitShort = milliseconds(5);    // after SLPOUT, SLPIN, SWRESET
  static constexpr Duration kWaitSleep = milliseconds(120);  // SLPOUT <-> SLPIN, SWRESET -> SLPOUT

  enum class Args : int8_t { kNone = 0, kOne = 1, kFour = 4, kAny = -1, kPixels = -2 };
  struct CommandInfo {
    uint8_t code;
    const char* name;
    Args args;
    void (St7789::*apply)();  // called once the parameters are complete; may be null
  };
  static const CommandInfo* find_command(uint8_t code);

  static size_t index(int x, int y) { return static_cast<size_t>(y) * kWidth + x; }
  void log_frame(uint16_t value, unsigned bits, bool dc);
  void begin_transaction();
  void take_byte(uint8_t byte, bool dc);
  void begin_command(uint8_t code);
  void end_command();
  void take_parameter(uint8_t byte);
  void take_pixel_byte(uint8_t byte);
  void store_pixel(uint16_t rgb565);
  void check_command_timing(uint8_t code);
  void violation(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void restore_defaults();

  // Command effects.
  void do_swreset();
  void do_slpin();
  void do_slpout();
  void do_ptlon() { partial_ = true; }
  void do_noron() { partial_ = false; }
  void do_invoff() { inverted_ = false; }
  void do_invon() { inverted_ = true; }
  void do_dispoff() { display_on_ = false; }
  void do_dispon() { display_on_ = true; }
  void do_idmoff() { idle_ = false; }
  void do_idmon() { idle_ = true; }
  void do_caset();
  void do_raset();
  void do_ptlar();
  void do_ramwr();
  void do_ramwrc();
  void do_madctl() { madctl_ = params_[0]; }
  void do_colmod();
  void do_read();
  void do_unmodelled();

  const Clock& clock_;
  GuestLog& log_;

  // Lines and the serial side. The board reports a line only when its level changes, and an
  // MCU pin that does not drive counts as low there: so CS and RST start low, in reset.
  bool cs_high_ = false;
  bool in_reset_ = true;
  bool reported_unselected_ = false;
  bool reset_edge_seen_ = false;
  Duration reset_low_since_{0};
  std::optional<unsigned> spi_mode_;

  // Command decoder.
  const CommandInfo* current_ = nullptr;
  std::vector<uint8_t> params_;
  bool writing_memory_ = false;
  uint8_t pixel_bytes_[3] = {};
  unsigned pixel_fill_ = 0;
  uint16_t col_ = 0, row_ = 0;  // memory write pointer, in MADCTL's logical order

  // Registers.
  bool sleeping_ = true;
  bool display_on_ = false;
  bool inverted_ = false;
  bool partial_ = false;
  bool idle_ = false;
  uint8_t madctl_ = 0x00;
  uint8_t colmod_ = 0x66;
  Window window_{0, kWidth - 1, 0, kHeight - 1};
  uint16_t partial_start_ = 0, partial_end_ = kHeight - 1;

  // Datasheet waits before the next command, before SLPOUT and before SLPIN.
  struct Wait {
    Duration from{0};
    Duration length{0};
    const char* after = nullptr;  // what started the wait; null: none
  };
  Wait next_command_, slpout_, slpin_;

  std::vector<uint16_t> memory_;
  History<Command> commands_{kCommandLogKeep};
  std::vector<Transaction> transactions_;
  History<TimingViolation> violations_{kViolationLogKeep};
  History<std::pair<Duration, bool>> reset_history_{kResetLogKeep};
  uint64_t frames_ = 0, bytes_ = 0, ignored_frames_ = 0;
  uint64_t wire_logged_ = 0;  // frames in transactions_
  uint64_t wire_limit_ = kWireLogFrames;
  uint64_t dropped_transactions_ = 0, dropped_frames_ = 0;
  bool wire_truncated_ = false;
};

}  // namespace sim

// What a user does to the running board besides the firmware's own inputs: pause, resume, step
// virtual time, change the pace, press and release B1, press the reset button. Thread-safe
// requests, applied by the run loop between slices.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "sim/board/board.h"
#include "sim/core/backend.h"
#include "sim/core/time.h"

namespace sim::app {

// Any thread (the dashboard's server, a scenario's script) asks; the run loop alone touches the
// board, in take_turn() before each slice, so a request never meets the models mid-slice.
class BoardControls {
 public:
  // The shortest and longest single step, and the pace limits (0 is unpaced, "max").
  static constexpr Duration kMinStep = std::chrono::duration_cast<Duration>(std::chrono::microseconds(1));
  static constexpr Duration kMaxStep = std::chrono::duration_cast<Duration>(std::chrono::seconds(60));
  static constexpr double kMinSpeed = 0.001;

  explicit BoardControls(double speed) : speed_(speed) {}

  // What the user asked for, as a view shows it.
  struct Status {
    bool paused = false;
    double speed = 0;  // virtual seconds per wall second; 0: unpaced
    bool b1_pressed = false;
    Duration step_left{};  // of a step in progress
    uint64_t resets = 0;   // resets done
  };
  Status status() const;

  void pause();
  void resume();  // also ends a step in progress
  // Runs `d` of virtual time and pauses again; pauses first if the board runs. False (nothing
  // done) when d lies outside [kMinStep, kMaxStep].
  bool step(Duration d);
  // 0 is unpaced; otherwise kMinSpeed up to the run loop's limit (checked by the caller). False
  // (nothing done) for a negative or too slow pace.
  bool set_speed(double speed);
  void set_b1(bool pressed);
  // Presses the reset button (B2, NRST) once: the models and the processor start again; paused
  // or running stays as it is. False (nothing done) where the back end cannot reset.
  bool reset();
  // Whether reset() can act; the run loop's back end tells, through take_turn().
  bool can_reset() const;

  // The run loop's side. Applies the button, and says whether and how the next slice runs.
  struct Turn {
    bool run = true;                // false: paused; the loop shows the hold and asks again
    std::optional<Duration> limit;  // at most this much in the next slice (a step's remainder)
    double speed = 0;
    bool repace = false;  // the pace changed or the board was held: pacing starts anew
  };
  // While paused, waits up to `wait` of wall time for a request before it answers run = false.
  Turn take_turn(Board& board, Backend& backend, std::chrono::milliseconds wait);
  // The loop ran `d` of virtual time in the slice take_turn allowed.
  void ran(Duration d);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  double speed_;
  bool b1_pressed_ = false;
  bool b1_applied_ = false;  // the level the board has
  Duration step_left_{};
  bool repace_ = false;
  bool can_reset_ = false;  // as the run loop's back end said at the last turn
  bool reset_asked_ = false;
  uint64_t resets_ = 0;
};

}  // namespace sim::app

// The board controls: requests under one lock, applied by the run loop between slices.
#include "sim/app/board_controls.h"

namespace sim::app {

BoardControls::Status BoardControls::status() const {
  std::lock_guard lock(mutex_);
  return Status{paused_, speed_, b1_pressed_, step_left_, resets_};
}

void BoardControls::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
  step_left_ = Duration{};
  changed_.notify_all();
}

void BoardControls::resume() {
  std::lock_guard lock(mutex_);
  if (paused_) repace_ = true;
  paused_ = false;
  step_left_ = Duration{};
  changed_.notify_all();
}

bool BoardControls::step(Duration d) {
  if (d < kMinStep || d > kMaxStep) return false;
  std::lock_guard lock(mutex_);
  paused_ = true;
  step_left_ = d;
  repace_ = true;
  changed_.notify_all();
  return true;
}

bool BoardControls::set_speed(double speed) {
  if (!(speed == 0 || speed >= kMinSpeed)) return false;
  std::lock_guard lock(mutex_);
  speed_ = speed;
  repace_ = true;
  changed_.notify_all();
  return true;
}

void BoardControls::set_b1(bool pressed) {
  std::lock_guard lock(mutex_);
  b1_pressed_ = pressed;
  changed_.notify_all();
}

bool BoardControls::reset() {
  std::lock_guard lock(mutex_);
  if (!can_reset_) return false;
  reset_asked_ = true;
  changed_.notify_all();
  return true;
}

bool BoardControls::can_reset() const {
  std::lock_guard lock(mutex_);
  return can_reset_;
}

BoardControls::Turn BoardControls::take_turn(Board& board, Backend& backend, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  can_reset_ = backend.can_reset();
  auto idle = [this] { return paused_ && step_left_ == Duration{} && b1_pressed_ == b1_applied_ && !reset_asked_; };
  if (idle()) changed_.wait_for(lock, wait, [&] { return !idle(); });
  if (std::exchange(reset_asked_, false) && can_reset_) {
    board.reset();
    backend.reset_processor();
    ++resets_;
    repace_ = true;
  }
  // B1 is applied while paused too: the pin changes at once, the firmware sees it when time runs.
  if (b1_pressed_ != b1_applied_) {
    if (b1_pressed_) board.press_button();
    else board.release_button();
    b1_applied_ = b1_pressed_;
  }
  Turn turn;
  turn.speed = speed_;
  turn.run = !paused_ || step_left_ > Duration{};
  if (paused_ && turn.run) turn.limit = step_left_;
  turn.repace = std::exchange(repace_, false) || !turn.run;
  return turn;
}

void BoardControls::ran(Duration d) {
  std::lock_guard lock(mutex_);
  if (!paused_) return;
  step_left_ = d >= step_left_ ? Duration{} : step_left_ - d;
}

}  // namespace sim::app

// GPIO port model (ports A, B, C, H): modes, output data, set/reset, input levels, pin callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/regs.h"

namespace sim {

// A probe on a port's pads (installed only when something records them): told of every change
// of a pad's level, at the moment it happens.
class PinTap {
 public:
  virtual ~PinTap() = default;
  virtual void pin_changed(char port, int pin, bool level) = 0;
};

class Gpio : public RegisterBlock {
 public:
  static constexpr uint32_t kBaseA = 0x50000000;
  static constexpr uint32_t kBaseB = 0x50000400;
  static constexpr uint32_t kBaseC = 0x50000800;
  static constexpr uint32_t kBaseH = 0x50001C00;
  static constexpr uint32_t kSize = 0x400;  // bytes the board maps
  static constexpr unsigned kModeInput = 0, kModeOutput = 1, kModeAf = 2, kModeAnalog = 3;

  // port is 'A', 'B', 'C' or 'H'; anything else throws std::invalid_argument.
  Gpio(char port, Clock& clock, GuestLog& log, std::function<bool()> clock_on = {});

  char port() const { return port_; }
  // The level the port drives: the ODR bit for a push-pull output; false for a pin not in output
  // mode (not driven by the port), and the input level for an open-drain output released high.
  bool output_level(int pin) const;
  // The level IDR shows for the pin (0 in analog mode, where the input buffer is off).
  bool input_level(int pin) const;
  // What a probe on the pad measures: the driven level of an output, otherwise what drives the
  // pin from outside or its pull (a floating pad reads low). A peripheral's output on an
  // alternate-function pin is not seen here (see the file comment).
  bool pad_level(int pin) const;
  unsigned mode(int pin) const;
  unsigned af(int pin) const;
  unsigned speed(int pin) const;
  unsigned pull(int pin) const;
  bool otype_od(int pin) const;

  // The level something outside drives on the pin (a button, a device's output). A pin no one
  // drives follows its pull-up or pull-down, and reads low when floating.
  void drive_input(int pin, bool level);
  void release_input(int pin);

  // Called when a pin in output mode changes its driven level (not when ODR is written with the
  // value it already has, nor when a pin enters output mode at the level it showed before).
  void on_output_change(int pin, std::function<void(bool level)> fn);
  // Called when the input level of a pin in input or alternate-function mode changes, whatever the
  // cause (external drive, pull, mode change). The board routes these to EXTI through SYSCFG.
  void on_input_edge(std::function<void(int pin, bool rising)> fn);
  // Every pin back to its reset mode (analog on most): a pin that drove high stops driving, which
  // its output-change listeners hear as low (what an undriven line reads at the parts on it).
  // What drives the pins from outside stays.
  void reset() override;
  // Reports pad changes from now on (nullptr removes the probe).
  void tap(PinTap* tap);

 protected:
  uint32_t value_of(uint32_t offset) const override;
  void on_write(uint32_t offset, uint32_t old, uint32_t written) override;

 private:
  static std::span<const RegDef> table_for(char port);
  static const char* name_for(char port);
  unsigned field(uint32_t offset, int pin, unsigned width) const;
  bool external_level(int pin) const;
  bool pin_level(int pin) const;
  void set_reset(uint32_t set_mask, uint32_t reset_mask);
  void update_pins();
  uint16_t pad_levels() const;
  void report_pads();

  char port_;
  uint16_t driven_mask_ = 0;   // pins something outside drives
  uint16_t driven_level_ = 0;  // their levels
  uint16_t idr_ = 0;
  uint16_t out_levels_ = 0;  // levels last announced to output-change callbacks
  PinTap* tap_ = nullptr;
  uint16_t pads_ = 0;  // pad levels last reported to the tap
  std::array<std::vector<std::function<void(bool)>>, 16> output_fns_;
  std::vector<std::function<void(int, bool)>> edge_fns_;
};

}  // namespace sim

// The NUCLEO-L053R8 as the firmware sees it: the clock, the bus, every peripheral model at its
// address, and the wiring to the console, the LED, the button, the WiFi module and the display.
#pragma once

#include <cstdint>

#include "sim/board/exceptions.h"
#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/display_bus.h"
#include "sim/core/guest_log.h"
#include "sim/core/serial.h"
#include "sim/devices/console.h"
#include "sim/devices/led.h"
#include "sim/periph/exti.h"
#include "sim/periph/flash_if.h"
#include "sim/periph/gpio.h"
#include "sim/periph/nvic.h"
#include "sim/periph/pwr.h"
#include "sim/periph/rcc.h"
#include "sim/periph/scb.h"
#include "sim/periph/spi.h"
#include "sim/periph/syscfg.h"
#include "sim/periph/systick.h"
#include "sim/periph/usart.h"

namespace sim {

class Board {
 public:
  // Pins of the board's own parts and of the display's control lines.
  static constexpr int kLedPin = 5;           // LD2 on PA5
  static constexpr int kButtonPin = 13;       // B1 on PC13
  static constexpr int kDisplayDcPin = 8;     // PA8
  static constexpr int kDisplayCsPin = 6;     // PB6
  static constexpr int kDisplayResetPin = 7;  // PC7
  // Device interrupt lines into the NVIC.
  static constexpr unsigned kUsart1Irq = 27;
  static constexpr unsigned kUsart2Irq = 28;

  Board();
  virtual ~Board() = default;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // B1 connects PC13 to ground when pressed; a pull-up holds it high otherwise.
  void press_button();
  void release_button();

  // The board's reset button B2 (the MCU's NRST pin): every peripheral model back to its reset
  // state, no exception active. The processor's own reset (registers, the vector table's SP and
  // PC) is its back end's; the devices around the MCU are not reset and see its pins let go.
  // Virtual time and the histories the models keep go on.
  void reset();

  // USART1 TX goes to the module's RX; the module sends to usart1() (its RX line).
  void attach_module(SerialSink* module_rx);
  // SPI1's frames (with PA8's level as D/C) and the edges of PB6 (CS) and PC7 (RST) go to the
  // panel. Attach before the firmware drives those lines: earlier levels are not replayed.
  void attach_display(DisplayBus* panel);

  // A logic analyser's probes on the board's lines, for a recorder of the pins; a null member
  // leaves its line alone. What USART1 receives is the attached device's to tap (it sends it).
  struct Taps {
    PinTap* pads = nullptr;          // the pads of ports A, B, C and H
    SerialTap* usart1_tx = nullptr;  // PA9
    SerialTap* usart2_tx = nullptr;  // PA2
    SpiTap* spi1 = nullptr;          // PB3 (SCK) and PA7 (MOSI)
  };
  // Replaces the probes in place; Taps{} removes them all.
  void attach_taps(const Taps& taps);

  Clock& clock() { return clock_; }
  Bus& bus() { return bus_; }
  GuestLog& guest_log() { return guest_log_; }
  Rcc& rcc() { return rcc_; }
  Pwr& pwr() { return pwr_; }
  FlashIf& flash_if() { return flash_if_; }
  // 'A', 'B', 'C' or 'H'; any other letter throws std::invalid_argument.
  Gpio& gpio(char port);
  Syscfg& syscfg() { return syscfg_; }
  Exti& exti() { return exti_; }
  Usart& usart1() { return usart1_; }
  Usart& usart2() { return usart2_; }
  Spi& spi1() { return spi1_; }
  SysTick& systick() { return systick_; }
  Scb& scb() { return scb_; }
  Nvic& nvic() { return nvic_; }
  // The processor's exception state (active handlers, arbitration), which both back ends use.
  Exceptions& exceptions() { return exceptions_; }
  Console& console() { return console_; }
  Led& led() { return led_; }

 private:
  // SPI1's MOSI joined with the D/C line, as the panel samples them.
  class DisplayLink : public SpiSink {
   public:
    explicit DisplayLink(Board& board) : board_(board) {}
    void spi_frame(uint16_t value, unsigned bits, unsigned spi_mode) override;
    DisplayBus* panel = nullptr;

   private:
    Board& board_;
  };

  std::function<bool()> gate(Rcc::Gate g);
  void map_models();
  void wire_exti();
  void wire_irqs();
  void wire_pins();

  Clock clock_;
  GuestLog guest_log_{&clock_};
  Bus bus_;
  Rcc rcc_;
  Pwr pwr_;
  FlashIf flash_if_;
  Gpio gpio_a_;
  Gpio gpio_b_;
  Gpio gpio_c_;
  Gpio gpio_h_;
  Syscfg syscfg_;
  Exti exti_;
  Usart usart1_;
  Usart usart2_;
  Spi spi1_;
  SysTick systick_;
  Scb scb_;
  Nvic nvic_;
  Exceptions exceptions_;
  Console console_;
  Led led_;
  DisplayLink display_link_;
};

}  // namespace sim

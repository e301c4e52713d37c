// The board: models at the addresses of the STM32L053R8's memory map and the wiring around them.
#include "sim/board/board.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {
// Every peripheral block of this part occupies a 1 KB slot; offsets inside the slot that the
// model does not know are reported by the model, addresses outside every slot fault on the bus.
constexpr uint32_t kPeripheralSlot = 0x400;

// SYSCFG EXTICR port codes.
constexpr unsigned kPortCodeA = 0, kPortCodeB = 1, kPortCodeC = 2, kPortCodeH = 5;
}  // namespace

Board::Board()
    : rcc_(clock_, guest_log_),
      pwr_(clock_, guest_log_, gate(Rcc::Gate::kPwr)),
      flash_if_(clock_, guest_log_),
      gpio_a_('A', clock_, guest_log_, gate(Rcc::Gate::kGpioA)),
      gpio_b_('B', clock_, guest_log_, gate(Rcc::Gate::kGpioB)),
      gpio_c_('C', clock_, guest_log_, gate(Rcc::Gate::kGpioC)),
      gpio_h_('H', clock_, guest_log_, gate(Rcc::Gate::kGpioH)),
      syscfg_(clock_, guest_log_, gate(Rcc::Gate::kSyscfg)),
      exti_(clock_, guest_log_),
      usart1_(
          "USART1", clock_, guest_log_, [this] { return rcc_.usart1_kernel_hz(); }, gate(Rcc::Gate::kUsart1)),
      usart2_(
          "USART2", clock_, guest_log_, [this] { return rcc_.usart2_kernel_hz(); }, gate(Rcc::Gate::kUsart2)),
      spi1_(
          "SPI1", clock_, guest_log_, [this] { return rcc_.pclk2_hz(); }, gate(Rcc::Gate::kSpi1)),
      systick_(clock_, guest_log_),
      scb_(clock_, guest_log_, systick_),
      nvic_(clock_, guest_log_),
      // NOLINTNEXTLINE(bugprone-throw-keyword-missing): the board's exception entry, not a thrown type
      exceptions_(systick_, scb_, nvic_),
      console_(clock_, guest_log_),
      led_(clock_),
      display_link_(*this) {
  map_models();
  wire_exti();
  wire_irqs();
  wire_pins();
}

std::function<bool()> Board::gate(Rcc::Gate g) {
  return [this, g] { return rcc_.clock_enabled(g); };
}

void Board::map_models() {
  bus_.map(Usart::kBaseUsart2, Usart::kSize, usart2_);
  bus_.map(Pwr::kBase, kPeripheralSlot, pwr_);
  bus_.map(Syscfg::kBase, kPeripheralSlot, syscfg_);
  bus_.map(Exti::kBase, kPeripheralSlot, exti_);
  bus_.map(Spi::kBaseSpi1, Spi::kSize, spi1_);
  bus_.map(Usart::kBaseUsart1, Usart::kSize, usart1_);
  bus_.map(Rcc::kBase, kPeripheralSlot, rcc_);
  bus_.map(FlashIf::kBase, kPeripheralSlot, flash_if_);
  bus_.map(Gpio::kBaseA, kPeripheralSlot, gpio_a_);
  bus_.map(Gpio::kBaseB, kPeripheralSlot, gpio_b_);
  bus_.map(Gpio::kBaseC, kPeripheralSlot, gpio_c_);
  bus_.map(Gpio::kBaseH, kPeripheralSlot, gpio_h_);
  bus_.map(SysTick::kBase, SysTick::kSize, systick_);
  bus_.map(Nvic::kBase, Nvic::kSize, nvic_);
  bus_.map(Scb::kBase, Scb::kSize, scb_);
}

// An input edge reaches EXTI line n only from the port SYSCFG selects for that line.
void Board::wire_exti() {
  const std::pair<Gpio*, unsigned> ports[] = {
      {&gpio_a_, kPortCodeA}, {&gpio_b_, kPortCodeB}, {&gpio_c_, kPortCodeC}, {&gpio_h_, kPortCodeH}};
  for (auto [port, code] : ports) {
    // An init-capture: clang before 16 (clang-tidy, tools/lint) cannot capture a structured binding.
    port->on_input_edge([this, code = code](int pin, bool rising) {
      if (syscfg_.exti_port(pin) == code) exti_.line_edge(pin, rising);
    });
  }
}

void Board::wire_irqs() {
  usart1_.connect_irq([this](bool level) { nvic_.set_line(kUsart1Irq, level); });
  usart2_.connect_irq([this](bool level) { nvic_.set_line(kUsart2Irq, level); });
}

void Board::wire_pins() {
  usart2_.connect_tx(&console_);
  gpio_a_.on_output_change(kLedPin, [this](bool level) { led_.drive(level); });
  spi1_.connect(&display_link_);
  gpio_b_.on_output_change(kDisplayCsPin, [this](bool level) {
    if (display_link_.panel != nullptr) display_link_.panel->chip_select(level);
  });
  gpio_c_.on_output_change(kDisplayResetPin, [this](bool level) {
    if (display_link_.panel != nullptr) display_link_.panel->reset_line(level);
  });
  release_button();
}

void Board::DisplayLink::spi_frame(uint16_t value, unsigned bits, unsigned spi_mode) {
  if (panel != nullptr) panel->frame(value, bits, board_.gpio_a_.output_level(kDisplayDcPin), spi_mode);
}

void Board::press_button() { gpio_c_.drive_input(kButtonPin, false); }
void Board::release_button() { gpio_c_.drive_input(kButtonPin, true); }

void Board::reset() {
  // The serial lines and the SPI first, so their interrupt lines have dropped when the NVIC resets,
  // and the RCC last, so the core clock is MSI's again after everything that changed it.
  for (RegisterBlock* m :
       std::initializer_list<RegisterBlock*>{&usart1_, &usart2_, &spi1_, &gpio_a_, &gpio_b_, &gpio_c_, &gpio_h_,
                                             &syscfg_, &exti_, &systick_, &scb_, &nvic_, &pwr_, &flash_if_, &rcc_})
    m->reset();
  exceptions_.reset();
}

void Board::attach_module(SerialSink* module_rx) { usart1_.connect_tx(module_rx); }
void Board::attach_display(DisplayBus* panel) { display_link_.panel = panel; }

void Board::attach_taps(const Taps& taps) {
  for (Gpio* port : {&gpio_a_, &gpio_b_, &gpio_c_, &gpio_h_}) port->tap(taps.pads);
  usart1_.tap_tx(taps.usart1_tx);
  usart2_.tap_tx(taps.usart2_tx);
  spi1_.tap(taps.spi1);
}

Gpio& Board::gpio(char port) {
  switch (port) {
    case 'A': return gpio_a_;
    case 'B': return gpio_b_;
    case 'C': return gpio_c_;
    case 'H': return gpio_h_;
    default: break;
  }
  throw std::invalid_argument(std::string("the board has no GPIO port '") + port + "': use 'A', 'B', 'C' or 'H'");
}

}  // namespace sim

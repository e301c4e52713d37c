// The board's memory map and wiring: console, LED, button to EXTI, module link, interrupt lines,
// display lines.
// Registers are driven through the bus as the firmware would; time through the virtual clock.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/serial_recorder.h"
#include "sim/board/board.h"
#include "sim/board/virtual_board.h"

namespace {

// RCC clock gates.
constexpr uint32_t kRccIopenr = 0x4002102C;
constexpr uint32_t kRccApb2enr = 0x40021034;
constexpr uint32_t kRccApb1enr = 0x40021038;
constexpr uint32_t kGpioAModer = 0x50000000, kGpioABsrr = 0x50000018;
constexpr uint32_t kGpioBModer = 0x50000400, kGpioBBsrr = 0x50000418;
constexpr uint32_t kGpioCModer = 0x50000800, kGpioCBsrr = 0x50000818;
constexpr uint32_t kSyscfgExticr4 = 0x40010014;
constexpr uint32_t kExtiImr = 0x40010400, kExtiFtsr = 0x4001040C, kExtiPr = 0x40010414;

class BoardTest : public ::testing::Test {
 protected:
  uint32_t read(uint32_t addr) { return board.bus().read(addr, 4); }
  void write(uint32_t addr, uint32_t v) { board.bus().write(addr, v, 4); }
  void set(uint32_t addr, uint32_t mask) { write(addr, read(addr) | mask); }
  // MODER field of one pin.
  void pin_mode(uint32_t moder, int pin, uint32_t mode) {
    write(moder, (read(moder) & ~(3u << (2 * pin))) | (mode << (2 * pin)));
  }
  // Cycle by cycle, as a running core lets time pass: the clock fires an event at the end of the
  // step that reaches it, so one big step would stamp every byte with the step's end.
  void wait(sim::Duration d) {
    const sim::Duration until = board.clock().now() + d;
    while (board.clock().now() < until) board.clock().advance_cycles(1);
  }
  void TearDown() override { EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text(); }

  sim::Board board;
};

}  // namespace

TEST_F(BoardTest, EveryModelAtItsAddressAndNothingElse) {
  struct Case {
    uint32_t addr;
    sim::Peripheral* model;  // nullptr: unmapped
  };
  const Case cases[] = {
      {0x40004400, &board.usart2()},  {0x40007000, &board.pwr()},      {0x40010000, &board.syscfg()},
      {0x40010400, &board.exti()},    {0x40013000, &board.spi1()},     {0x40013800, &board.usart1()},
      {0x40021000, &board.rcc()},     {0x40022000, &board.flash_if()}, {0x50000000, &board.gpio('A')},
      {0x50000400, &board.gpio('B')}, {0x50000800, &board.gpio('C')},  {0x50001C00, &board.gpio('H')},
      {0xE000E010, &board.systick()}, {0xE000E100, &board.nvic()},     {0xE000ED00, &board.scb()},
      {0x400213FC, &board.rcc()},     {0x40021400, nullptr},           {0x40005400, nullptr},  // I2C1
      {0x50000C00, nullptr},          {0x50001000, nullptr},           {0x20000000, nullptr},  // GPIOD/E, RAM
      {0x08000000, nullptr},          {0xE000E000, nullptr},
  };
  for (const Case& c : cases) {
    const sim::Bus::Region* r = board.bus().find(c.addr);
    EXPECT_EQ(r == nullptr ? nullptr : r->model, c.model) << std::hex << c.addr;
  }
  try {
    board.bus().read(0x40005400, 4);
    ADD_FAILURE() << "no fault";
  } catch (const sim::BusFault& f) {
    EXPECT_EQ(f.addr, 0x40005400u);
    EXPECT_FALSE(f.is_write);
  }
  // A second model over part of a mapped block would make lookups depend on the mapping order.
  for (uint32_t base : {0x40021000u, 0x40020FFCu, 0x400213FCu})
    EXPECT_THROW(board.bus().map(base, 8, board.pwr()), std::logic_error) << std::hex << base;
  EXPECT_EQ(board.bus().find(0x40021000)->model, &board.rcc());
}

TEST_F(BoardTest, ConsoleCapturesUsart2BytesWithTheirTimes) {
  set(kRccApb1enr, 1u << 17);  // USART2EN
  write(0x4000440C, 18);       // BRR: 2.097152 MHz / 18 = 116.5 kbaud
  write(0x40004400, 0x9);      // CR1: UE | TE
  std::string live;
  board.console().on_byte([&](uint8_t b) { live.push_back(static_cast<char>(b)); });
  const sim::Duration sent = board.clock().now();
  write(0x40004428, 'o');  // TDR, straight into the shift register
  write(0x40004428, 'k');  // waits in TDR
  wait(sim::microseconds(200));
  EXPECT_EQ(board.console().text(), "ok");
  EXPECT_EQ(live, "ok");
  EXPECT_TRUE(board.console().contains("k"));
  ASSERT_EQ(board.console().bytes().size(), 2u);
  // One character is 10 bit times of 18 kernel-clock periods: 180 / 2.097152 MHz = 85.83 us.
  const sim::Duration char_time = sim::cycles_at(180, 2'097'152);
  const auto& b = board.console().bytes();
  EXPECT_EQ(b[0].byte, 'o');
  EXPECT_NEAR(static_cast<double>((b[0].t - sent).count()), static_cast<double>(char_time.count()), 1e6);
  EXPECT_NEAR(static_cast<double>((b[1].t - b[0].t).count()), static_cast<double>(char_time.count()), 1e6);
}

TEST_F(BoardTest, LedFollowsPa5WithItsHistory) {
  set(kRccIopenr, 1u << 0);  // IOPAEN
  pin_mode(kGpioAModer, 5, 1);
  wait(sim::milliseconds(1));
  const sim::Duration t_on = board.clock().now();
  write(kGpioABsrr, 1u << 5);
  wait(sim::milliseconds(2));
  write(kGpioABsrr, 1u << 5);  // already high: no change
  const sim::Duration t_off = board.clock().now();
  write(kGpioABsrr, 1u << (16 + 5));
  EXPECT_FALSE(board.led().on());
  const std::vector<std::pair<sim::Duration, bool>> expected = {{t_on, true}, {t_off, false}};
  EXPECT_EQ(board.led().history(), expected);
  write(kGpioABsrr, 1u << 5);
  EXPECT_TRUE(board.led().on());
}

TEST_F(BoardTest, ButtonReachesExtiLine13OnlyThroughSyscfg) {
  struct Case {
    uint32_t exticr4;  // line 13's port at bits 7:4
    uint32_t pending_after_press;
  };
  const Case cases[] = {{0x20, 1u << 13}, {0x00, 0}, {0x10, 0}};  // PC; PA and PB are not the button
  for (const Case& c : cases) {
    sim::Board b;
    auto w = [&](uint32_t a, uint32_t v) { b.bus().write(a, v, 4); };
    w(kRccIopenr, 1u << 2);   // IOPCEN
    w(kRccApb2enr, 1u << 0);  // SYSCFGEN
    const uint32_t moder = b.bus().read(kGpioCModer, 4);
    w(kGpioCModer, moder & ~(3u << 26));  // PC13 input
    w(kSyscfgExticr4, c.exticr4);
    w(kExtiImr, 1u << 13);
    w(kExtiFtsr, 1u << 13);
    b.release_button();
    EXPECT_EQ(b.bus().read(kExtiPr, 4), 0u) << "released";
    EXPECT_TRUE(b.gpio('C').input_level(13));
    b.press_button();
    EXPECT_EQ(b.bus().read(kExtiPr, 4), c.pending_after_press) << std::hex << c.exticr4;
    EXPECT_FALSE(b.gpio('C').input_level(13));
    b.release_button();  // rising edge: no trigger selected
    EXPECT_EQ(b.bus().read(kExtiPr, 4), c.pending_after_press);
    EXPECT_TRUE(b.guest_log().empty()) << b.guest_log().text();
  }
}

namespace {

using LineRecorder = sim::test::SerialRecorder;

struct PanelRecorder : sim::DisplayBus {
  void frame(uint16_t value, unsigned bits, bool dc_high, unsigned spi_mode) override {
    log.push_back("frame " + std::to_string(value) + "/" + std::to_string(bits) + (dc_high ? " data" : " cmd") +
                  " mode" + std::to_string(spi_mode));
  }
  void chip_select(bool high) override { log.push_back(high ? "cs high" : "cs low"); }
  void reset_line(bool high) override { log.push_back(high ? "rst high" : "rst low"); }
  std::vector<std::string> log;
};

}  // namespace

TEST_F(BoardTest, Usart1TransmitsToTheAttachedModule) {
  LineRecorder module;
  board.attach_module(&module);
  set(kRccApb2enr, 1u << 14);  // USART1EN
  write(0x4001380C, 218);      // BRR: 2.097152 MHz / 218 = 9620 baud
  write(0x40013800, 0x9);      // UE | TE
  write(0x40013828, 'A');
  wait(sim::milliseconds(2));
  EXPECT_EQ(module.text(), "A");
  EXPECT_TRUE(board.console().text().empty());
}

// Each USART's interrupt request reaches its own NVIC line: USART1 IRQ 27, USART2 IRQ 28.
TEST_F(BoardTest, UsartInterruptLinesReachTheirNvicInputs) {
  struct Case {
    uint32_t base, enr, enr_bit;
    unsigned irq;
  };
  for (const Case& c : {Case{0x40013800, kRccApb2enr, 1u << 14, 27}, Case{0x40004400, kRccApb1enr, 1u << 17, 28}}) {
    set(c.enr, c.enr_bit);
    write(c.base + 0x0C, 218);
    write(c.base, 0x9);                   // UE | TE: TXE set
    EXPECT_EQ(board.nvic().lines(), 0u);  // no enable yet
    write(c.base, 0x9 | 1u << 7);         // TXEIE
    EXPECT_EQ(board.nvic().lines(), 1u << c.irq) << c.irq;
    EXPECT_EQ(board.nvic().pending(), 1u << c.irq) << c.irq;
    write(c.base, 0x9);
    EXPECT_EQ(board.nvic().lines(), 0u);
    write(0xE000E280, 1u << c.irq);  // ICPR
  }
  EXPECT_EQ(board.nvic().pending(), 0u);
}

TEST_F(BoardTest, DisplayGetsSpiFramesWithDcAndTheCsAndResetEdges) {
  PanelRecorder panel;
  board.attach_display(&panel);
  set(kRccIopenr, 0x7);         // ports A, B, C
  set(kRccApb2enr, 1u << 12);   // SPI1EN
  pin_mode(kGpioAModer, 8, 1);  // D/C
  pin_mode(kGpioBModer, 6, 1);  // CS
  pin_mode(kGpioCModer, 7, 1);  // RST
  write(kGpioCBsrr, 1u << 7);
  write(kGpioBBsrr, 1u << 6);
  write(kGpioBBsrr, 1u << (16 + 6));
  write(0x40013000, 0x037F);  // CR1: SSM SSI SPE BR=/256 MSTR CPOL CPHA -> mode 3
  write(0x4001300C, 0x2A);    // command, D/C low; a frame takes 8 * 256 / 2.097152 MHz = 0.98 ms
  wait(sim::milliseconds(2));
  write(kGpioABsrr, 1u << 8);
  write(0x4001300C, 0x55);  // data, D/C high
  wait(sim::milliseconds(2));
  write(kGpioBBsrr, 1u << 6);
  const std::vector<std::string> expected = {
      "rst high", "cs high", "cs low", "frame 42/8 cmd mode3", "frame 85/8 data mode3", "cs high"};
  EXPECT_EQ(panel.log, expected);
}

TEST(VirtualBoard, ModuleAndPanelAreWired) {
  sim::VirtualBoard board;
  auto w = [&](uint32_t a, uint32_t v) { board.bus().write(a, v, 4); };
  w(kRccApb2enr, (1u << 14) | (1u << 12));  // USART1EN, SPI1EN
  w(0x4001380C, 218);                       // USART1 BRR: 9620 baud at 2.097152 MHz
  w(0x40013800, 0xD);                       // UE | RE | TE
  for (char c : std::string("AT\r\n")) {
    while ((board.bus().read(0x4001381C, 4) & (1u << 7)) == 0) board.clock().advance_cycles(1);  // TXE
    w(0x40013828, static_cast<uint8_t>(c));
  }
  board.clock().advance_to(board.clock().now() + sim::milliseconds(10));
  ASSERT_EQ(board.module().commands().size(), 1u);
  EXPECT_EQ(board.module().commands()[0].text, "AT\r\n");
  // The module's answer comes back on USART1's RX line (its echo first: RDR holds one byte).
  EXPECT_NE(board.bus().read(0x4001381C, 4) & (1u << 5), 0u);  // RXNE
  EXPECT_EQ(board.bus().read(0x40013824, 4), static_cast<uint32_t>('A'));

  w(kRccIopenr, 0x6);  // GPIOB, GPIOC: RST high, CS low
  w(kGpioCModer, (board.bus().read(kGpioCModer, 4) & ~(3u << 14)) | (1u << 14));
  w(kGpioCBsrr, 1u << 7);
  w(kGpioBModer, (board.bus().read(kGpioBModer, 4) & ~(3u << 12)) | (1u << 12));
  w(kGpioBBsrr, 1u << 6);
  w(kGpioBBsrr, 1u << (16 + 6));
  w(0x40013000, 0x037F);  // SPI1 on, mode 3
  w(0x4001300C, 0x29);    // DISPON
  board.clock().advance_to(board.clock().now() + sim::milliseconds(2));
  ASSERT_EQ(board.panel().commands().size(), 1u);
  EXPECT_EQ(board.panel().commands()[0].code, 0x29);
}

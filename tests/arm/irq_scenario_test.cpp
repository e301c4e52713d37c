// Exception arbitration, tail-chaining, nesting and USART1's level-sensitive line: one scenario
// (arm/fixtures/irq_scenario.h) run as a test image on the ARM back end and compiled into this
// program for the host back end, with the same log expected from both.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/serial_recorder.h"
#include "arm/fixture_images.h"
#include "common/backends.h"
#include "hal_port.h"
#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/host/host_backend.h"
#include "sim/board/board.h"

#define REG_RD(addr) netlamp_port_read((addr), 4)
#define REG_WR(addr, value) netlamp_port_write((addr), (value), 4)
#define IRQ_DISABLE() __disable_irq()
#define IRQ_ENABLE() __enable_irq()
#define IRQ_SYNC() netlamp_port_poll()
#include "arm/fixtures/irq_scenario.h"

namespace sim {
namespace {

using test::Kind;

using Line = test::SerialRecorder;

class IrqScenario : public ::testing::TestWithParam<Kind> {
 protected:
  IrqScenario() {
    board.attach_module(&line);
    if (GetParam() == Kind::kArm) {
      arm = std::make_unique<ArmBackend>(board, test::fixture_elf("irq.c"));
      cpu = arm.get();
      return;
    }
    auto host = std::make_unique<HostBackend>(board, [] {
      irq_scenario_main();
      for (;;) netlamp_port_poll();
    });
    for (unsigned irq : {5u, 6u, 7u, 27u})
      host->set_handler(Exceptions::kFirstIrq + irq, [irq] { irq_scenario_irq(irq); });
    host->set_handler(Exceptions::kSysTick, irq_scenario_systick);
    cpu = host.get();
    host_ = std::move(host);
  }
  bool done() { return (arm ? arm->read_symbol("irq_done") : irq_done) == 1; }
  std::string log() {
    if (!arm) return std::string(const_cast<const char*>(irq_log), irq_log_n);
    const uint32_t at = *arm->image().symbol("irq_log"), n = arm->read_symbol("irq_log_n");
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += static_cast<char>(arm->read_word((at + i) & ~3u) >> (8 * ((at + i) & 3)));
    return s;
  }

  Board board;
  Line line;
  std::unique_ptr<ArmBackend> arm;
  std::unique_ptr<HostBackend> host_;
  Backend* cpu = nullptr;
};

TEST_P(IrqScenario, EveryExceptionInItsOrder) {
  ASSERT_TRUE(cpu->run_until([&] { return done(); }, milliseconds(20))) << cpu->halt().text << "\nlog " << log();
  EXPECT_EQ(log(), IRQ_SCENARIO_LOG);
  EXPECT_EQ(line.text(), "hey");
  EXPECT_EQ(board.exceptions().depth(), 0u);
  EXPECT_EQ(board.nvic().pending(), 0u);
  EXPECT_FALSE(board.usart1().irq());
  EXPECT_TRUE(board.guest_log().empty()) << board.guest_log().text();
}

INSTANTIATE_TEST_SUITE_P(Backends, IrqScenario, test::kBothBackends, test::BackendName());

}  // namespace
}  // namespace sim

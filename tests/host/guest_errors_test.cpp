// The guest-error log (kinds, bounds, listeners) and the halt a listener asks of the host back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal_port.h"
#include "sim/app/guest_errors.h"
#include "sim/backend/host/host_backend.h"
#include "sim/core/clock.h"
#include "sim/core/guest_log.h"

namespace {

// These tests exercise the guest-error log first on its own, then on a board whose host back end
// runs one of the small endless entries. A report is formatted into an entry, counted under its
// kind and handed to the current subscribers. In the halt tests a subscriber turns that entry into
// a halt request, which ends the run at the faulting access or at the next hook. A listener hears
// reports only while its subscription object lives, so the tests hold it in a local for as long as
// they report.
constexpr uint32_t kUsart2Isr = 0x4000441C;  // USART2 is on APB1, clocked off from reset

}  // namespace

// Entries with external names, so the halt report can name them.
extern "C" void host_test_unclocked_read() {
  // Nothing has set USART2's clock enable, so this read itself produces the report. The loop below
  // is reached only if the halt fails to stop the entry here.
  netlamp_port_read(kUsart2Isr, 4);
  for (;;) netlamp_port_poll();
}

extern "C" void host_test_spin() {
  for (;;) netlamp_port_poll();
}

// Asleep with interrupts masked and nothing to wake it: only the requested halt can.
extern "C" void host_test_sleep() {
  // Masking alone would not keep the core asleep, as a pending enabled interrupt still ends WFI.
  // This entry enables none, so no wake-up comes from that side either.
  __disable_irq();
  for (;;) {
    __WFI();
    netlamp_port_poll();
  }
}

namespace sim {
namespace {

TEST(GuestLogKinds, NumbersAreMaskedNamesAreNot) {
  struct Case {
    const char* first;
    const char* second;
    bool same_kind;
  };
  const Case cases[] = {
      {"write of 0x00000001 to read-only register ISR ignored", "write of 0x00000002 to read-only register ISR ignored",
       true},
      {"write of 0x00000001 to read-only register ISR ignored", "write of 0x00000001 to read-only register BRR ignored",
       false},
      {"read of CR1 while the peripheral's clock is off", "read of CR2 while the peripheral's clock is off", false},
      {"1-byte read at offset 0x001 is misaligned", "2-byte read at offset 0x003 is misaligned", true},
      {"character sent at 9600 baud but the host terminal listens at 115200 baud",
       "character sent at 57600.5 baud but the host terminal listens at 115200 baud", true},
      {"unknown command code 0x0A", "unknown command code 0xFF", true},
      {"data byte 0x12 with no command", "data byte 0x12 with no comment", false},
  };
  // A fresh log per pair makes the number of kinds the verdict: one if the two texts were grouped,
  // two if not. Digits inside a name, as in CR1 and CR2, keep texts apart, while free-standing
  // values such as 9600 and 57600.5 do not.
  for (const Case& c : cases) {
    GuestLog log;
    // Every case shares the format "%s", so grouping has to work on the finished text; keyed by
    // format, all pairs would fall into one kind.
    log.report("M1", "%s", c.first);
    log.report("M1", "%s", c.second);
    EXPECT_EQ(log.kinds().size(), c.same_kind ? 1u : 2u) << c.first << " / " << c.second;
    // A kind shows its first report verbatim behind the model's name, with the real numbers and
    // not a masked form.
    EXPECT_EQ(log.kinds()[0].first, std::string("M1: ") + c.first);
    EXPECT_EQ(log.total(), 2u);
  }
  GuestLog log;
  log.report("USART1", "read of ISR");
  log.report("USART2", "read of ISR");
  EXPECT_EQ(log.kinds().size(), 2u) << "two models are two kinds";
}

TEST(GuestLogFaults, EachReportIsCountedUnderItsFaultAndTheSameTextOfTwoFaultsIsTwoKinds) {
  Clock clock;
  GuestLog log(&clock);
  std::vector<GuestLog::Fault> heard;
  // The listener writes to heard, which is declared earlier and therefore outlives the
  // subscription.
  const auto sub = log.subscribe([&](const GuestLog::Entry& e) { heard.push_back(e.fault); });
  log.report("SPI1", "DR written while TXE=0");
  log.report_unimplemented("SPI1", "CR1: CRCEN switched on");
  log.report_timing("st7789", "NORON (0x13) %.3f ms after SLPOUT", 0.5);
  log.report_timing("st7789", "NORON (0x13) %.3f ms after SLPOUT", 1.5);
  // Same model, text and value as the report before it; only the fault differs, which must open a
  // fourth kind. The two timing reports, 0.5 and 1.5, share the third.
  log.report_unimplemented("st7789", "NORON (0x13) %.3f ms after SLPOUT", 1.5);
  using F = GuestLog::Fault;
  EXPECT_EQ(heard, (std::vector<F>{F::kGuestError, F::kUnimplemented, F::kTiming, F::kTiming, F::kUnimplemented}));
  EXPECT_EQ(log.count(F::kGuestError), 1u);
  EXPECT_EQ(log.count(F::kUnimplemented), 2u);
  EXPECT_EQ(log.count(F::kTiming), 2u);
  ASSERT_EQ(log.kinds().size(), 4u);
  EXPECT_EQ(log.kinds()[2].fault, F::kTiming);
  EXPECT_EQ(log.kinds()[2].count, 2u);
  EXPECT_EQ(log.kinds()[3].fault, F::kUnimplemented);
  EXPECT_EQ(std::string(GuestLog::fault_name(F::kGuestError)), "guest error");
  EXPECT_EQ(std::string(GuestLog::fault_name(F::kUnimplemented)), "not implemented in the model");
  EXPECT_EQ(std::string(GuestLog::fault_name(F::kTiming)), "timing violation");
  log.clear();
  EXPECT_EQ(log.count(F::kTiming), 0u);
}

// A name with no digits, one per index, so each is its own kind.
std::string letters(size_t i) {
  std::string s;
  // Base 26 with the lowest digit first: 0 gives "a", 25 gives "z" and 26 gives "ab". Testing
  // after the body is what gives index 0 a letter at all.
  do {
    s += static_cast<char>('a' + i % 26);
    i /= 26;
  } while (i > 0);
  return s;
}

TEST(GuestLogBounds, KeepsTheFirstEntriesAndCountsEveryOneByKind) {
  GuestLog log;
  // The last 36 names find the kind table full, so they are counted only as other kinds, yet their
  // entries are still kept.
  for (size_t i = 0; i < GuestLog::kMaxKinds + 36; ++i) log.report("GPIOA", "unknown register %s", letters(i).c_str());
  EXPECT_EQ(log.kinds().size(), GuestLog::kMaxKinds);
  EXPECT_EQ(log.other_kinds(), 36u);
  EXPECT_EQ(log.entries().size(), GuestLog::kMaxKinds + 36);
  // Index 0 already has a place in the table, so its count goes on rising after the table is full:
  // 1 + 10,000 = 10,001. The entry list fills up on the way, and later reports add only to the
  // totals.
  for (int i = 0; i < 10'000; ++i) log.report("GPIOA", "unknown register %s", letters(0).c_str());
  EXPECT_EQ(log.total(), GuestLog::kMaxKinds + 36 + 10'000);
  EXPECT_EQ(log.entries().size(), GuestLog::kMaxEntries);
  EXPECT_EQ(log.entries().front(), "GPIOA: unknown register a");  // the first ones are kept
  EXPECT_EQ(log.not_kept(), log.total() - GuestLog::kMaxEntries);
  EXPECT_EQ(log.kinds()[0].count, 10'001u);
  EXPECT_NE(log.text().find("(" + std::to_string(log.not_kept()) + " further reports not kept"), std::string::npos);
  log.clear();
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(log.kinds().empty());
  EXPECT_EQ(log.text(), "");
}

TEST(GuestLogListeners, HearEachEntryWithItsKindAndTimeWhileSubscribed) {
  Clock clock;
  GuestLog log(&clock);
  struct Heard {
    std::string text;
    size_t kind;
    uint64_t occurrence;
    Duration at;
  };
  std::vector<Heard> heard;
  GuestLog::Subscription outer;
  Duration later{};
  {
    GuestLog::Subscription sub = log.subscribe([&](const GuestLog::Entry& e) {
      heard.push_back({e.text, e.kind, e.occurrence, e.at});
    });
    log.report("SPI1", "write of 0x%X to DR", 1u);
    clock.advance_to(microseconds(3));  // rounded up to whole core cycles
    later = clock.now();
    log.report("SPI1", "write of 0x%X to DR", 2u);
    log.report("SPI1", "read of CRCPR");
    // Without the move, sub's destructor at the closing brace would end the listening, and the
    // third write would go unheard.
    outer = std::move(sub);  // the subscription moves, and still listens
  }
  log.report("SPI1", "write of 0x%X to DR", 3u);
  // Assigning an empty subscription releases the one held before. The next write is still logged,
  // but not heard.
  outer = GuestLog::Subscription();  // no longer listening
  log.report("SPI1", "write of 0x%X to DR", 4u);
  // Five reports were made and four heard: three writes and the CRCPR read. The log's own count
  // for the write kind is 4, as it does not depend on listeners.
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].text, "SPI1: write of 0x1 to DR");
  EXPECT_EQ(heard[1].kind, 0u);
  EXPECT_EQ(heard[1].occurrence, 2u);
  EXPECT_EQ(heard[1].at, later);
  EXPECT_GE(later, microseconds(3));
  EXPECT_EQ(heard[2].kind, 1u);
  EXPECT_EQ(heard[2].occurrence, 1u);
  EXPECT_EQ(heard[3].occurrence, 3u);
  EXPECT_EQ(log.kinds()[0].count, 4u);
  EXPECT_EQ(log.kinds()[0].first_at, Duration(0));
  EXPECT_EQ(log.kinds()[0].last_at, later);
}

// What netlamp-sim --guest-errors=fatal does: a listener asks the back end to halt.
class GuestErrorHalt : public ::testing::Test {
 protected:
  // As a fixture member the board outlives the back end and subscriptions that each test creates
  // as locals.
  Board board;
};

TEST_F(GuestErrorHalt, AtTheAccessThatCausedIt) {
  HostBackend cpu(board, host_test_unclocked_read);
  // Declared after cpu, so it is destroyed first and the listener cannot call a back end that is
  // gone.
  const auto sub = board.guest_log().subscribe(
      [&](const GuestLog::Entry& e) { cpu.request_halt(Halt::Reason::kGuestError, e.text); });
  cpu.run_for(milliseconds(1));
  ASSERT_EQ(cpu.halt().reason, Halt::Reason::kGuestError) << cpu.halt().text;
  EXPECT_EQ(cpu.halt().function, "host_test_unclocked_read");
  EXPECT_NE(cpu.halt().text.find("USART2: read of ISR while the peripheral's clock is off"), std::string::npos)
      << cpu.halt().text;
  EXPECT_EQ(std::string(to_string(cpu.halt().reason)), "guest error");
  EXPECT_EQ(board.guest_log().total(), 1u);  // nothing ran after it
  const Duration at_halt = board.clock().now();
  // A second run must leave the clock where it was, since a halted firmware no longer advances
  // time.
  cpu.run_for(milliseconds(1));
  EXPECT_EQ(board.clock().now(), at_halt);
}

// netlamp-sim's --guest-errors=fatal itself: the model's own gaps and broken device timings are
// shown under their kinds and the firmware runs on; the first guest error halts it.
TEST_F(GuestErrorHalt, FatalHaltsAtAGuestErrorOnlyNotAtAModelGapOrATimingViolation) {
  HostBackend cpu(board, host_test_spin);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The inner scope ends the echo, which writes to out, before the file is read back and closed.
    app::GuestErrorEcho echo(board.guest_log(), cpu, app::Options::GuestErrors::kFatal, out);
    GuestLog& log = board.guest_log();
    // Both reports fall inside the first 1 ms run and neither is a guest error, so that run must
    // reach its end without a halt.
    board.clock().schedule_at(microseconds(100), [&] {
      log.report_unimplemented("RCC", "CR: PLLON switched on");
      log.report_timing("st7789", "NORON (0x13) 0.010 ms after SLPOUT; the controller needs 5 ms");
    });
    cpu.run_for(milliseconds(1));
    EXPECT_FALSE(cpu.halted()) << cpu.halt().text;
    // The event time is absolute, not relative to now: 1 ms + 100 us lies in the second run and is
    // shown as 0.001100 s.
    board.clock().schedule_at(milliseconds(1) + microseconds(100),
                              [&] { log.report("SPI1", "DR written while TXE=0"); });
    cpu.run_for(milliseconds(1));
    ASSERT_EQ(cpu.halt().reason, Halt::Reason::kGuestError) << cpu.halt().text;
    EXPECT_TRUE(cpu.halt().text.starts_with("guest error: SPI1: DR written while TXE=0")) << cpu.halt().text;
  }
  // Besides going back to the start, this is the repositioning that C requires between writing a
  // stream and reading it.
  std::rewind(out);
  std::string shown;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) shown.append(buf, n);
  std::fclose(out);
  for (const char* line : {"netlamp-sim: not implemented in the model at 0.000100 s: RCC: CR: PLLON switched on\n",
                           "netlamp-sim: timing violation at 0.000100 s: st7789: NORON (0x13)",
                           "netlamp-sim: guest error at 0.001100 s: SPI1: DR written while TXE=0\n"})
    EXPECT_NE(shown.find(line), std::string::npos) << "no '" << line << "' in:\n" << shown;
}

// A request made outside any register access (from a model's event) halts at the next hook,
// and wakes a core asleep in WFI to get there.
TEST_F(GuestErrorHalt, AtTheNextHookWhenAskedFromAnEvent) {
  struct Case {
    void (*entry)();
    const char* function;
  };
  for (const Case& c : {Case{host_test_spin, "host_test_spin"}, Case{host_test_sleep, "host_test_sleep"}}) {
    // Each case needs its own board and back end; the back end is destroyed at the end of the
    // pass, because only one may exist at a time.
    Board fresh;
    HostBackend cpu(fresh, c.entry);
    fresh.clock().schedule_at(microseconds(100), [&] { cpu.request_halt(Halt::Reason::kGuestError, "from an event"); });
    cpu.run_for(milliseconds(1));
    ASSERT_EQ(cpu.halt().reason, Halt::Reason::kGuestError) << c.function << ": " << cpu.halt().text;
    EXPECT_EQ(cpu.halt().function, c.function);
    EXPECT_NE(cpu.halt().text.find("from an event"), std::string::npos) << cpu.halt().text;
    EXPECT_GE(fresh.clock().now(), microseconds(100));
    // At the reset clock of about 2.1 MHz, 10 us is some 21 cycles. A halt noticed only at the end
    // of the 1 ms run would miss this bound by far.
    EXPECT_LT(fresh.clock().now(), microseconds(110)) << c.function;
  }
}

}  // namespace
}  // namespace sim

// netlamp-sim on images that go wrong: the halt is reported with its reason and PC, and the program ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arm/fixture_images.h"
#include "e2e/sim_process.h"
#include "sim/backend/arm/elf_image.h"

namespace sim::e2e {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitHalt = 3;

// A halt ends the run within milliseconds of wall time; the limit only catches a hang.
constexpr std::chrono::seconds kHaltLimit{60};

struct Ending {
  int status = -1;
  std::string out, err;
};

// Runs netlamp-sim at its default pace, as a user types it, until it ends by itself.
Ending run_to_end(std::vector<std::string> args) {
  args.insert(args.end(), {"--http-port", "0"});
  SimProcess sim(args);
  if (!sim.started()) {
    ADD_FAILURE() << sim.error();
    return {};
  }
  const std::optional<int> status = sim.wait_exit(kHaltLimit);
  if (!status)
    ADD_FAILURE() << "netlamp-sim still ran after " << kHaltLimit.count() << " s and was killed:\n" << sim.err();
  return {status.value_or(-1), sim.out(), sim.err()};
}

std::string pc_text(uint32_t pc, const char* function) {
  char text[64];
  std::snprintf(text, sizeof text, "pc 0x%08X in %s\n", pc, function);
  return text;
}

struct FaultCase {
  const char* define;  // the fault the test image provokes (tests/arm/fixtures/faults.c)
  const char* reason;
  const char* detail;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.define; }

class FaultImage : public ::testing::TestWithParam<FaultCase> {};

// The faulting instruction carries the label fault_here; the report names its address.
TEST_P(FaultImage, ExitsWithTheReasonAndTheFaultingPc) {
  const FaultCase& c = GetParam();
  const std::string elf = test::fixture_elf("faults.c", {c.define});
  const std::optional<uint32_t> fault_here = ElfImage(elf).symbol("fault_here");
  ASSERT_TRUE(fault_here.has_value()) << elf << " has no symbol fault_here";

  const Ending r = run_to_end({"--image", elf});
  EXPECT_EQ(r.status, kExitHalt) << r.err;
  EXPECT_NE(r.err.find(std::string(" s of virtual time: ") + c.reason + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(pc_text(*fault_here, "main")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultImage,
                         ::testing::Values(FaultCase{"FAULT_UNMAPPED_READ", "access to an unmapped address",
                                                     "read of 4 bytes at unmapped address 0x60000000"},
                                           FaultCase{"FAULT_UDF", "hard fault", "undefined instruction 0xDE42"}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.define + 6);
                         });

TEST(FirmwareImage, FailedOscillatorEndsInErrorHandlerWithExit3) {
  if (const std::string missing = missing_image(kArmImage); !missing.empty()) FAIL() << missing;
  const auto error_handler = ElfImage(default_image_path().string()).function_range("Error_Handler");
  ASSERT_TRUE(error_handler.has_value()) << "the image has no Error_Handler";

  const Ending r = run_to_end({"--fault", "hsi"});
  EXPECT_EQ(r.status, kExitHalt) << r.err;
  EXPECT_NE(r.err.find("endless loop with interrupts masked"), std::string::npos) << r.err;
  const size_t at = r.err.find("pc 0x");
  ASSERT_NE(at, std::string::npos) << r.err;
  const uint32_t pc = static_cast<uint32_t>(std::stoul(r.err.substr(at + 5, 8), nullptr, 16));
  EXPECT_GE(pc, error_handler->first) << r.err;
  EXPECT_LT(pc, error_handler->second) << r.err;
  EXPECT_NE(r.err.find(pc_text(pc, "Error_Handler")), std::string::npos) << r.err;
}

TEST(BadCommandLine, ExitsWith2AndSaysWhatToDo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of what standard error must say
  };
  const Case cases[] = {
      {{"--bogus"}, "netlamp-sim: unknown option '--bogus': see netlamp-sim --help"},
      {{"--image", "/nonexistent/netlamp.elf"},
       "netlamp-sim: no firmware image at /nonexistent/netlamp.elf: build it with `make image`"},
      {{"--image", sim_path().string()}, "not a 32-bit little-endian ARM image"},
      {{"--http-port", "http"}, "--http-port wants a decimal TCP port number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    const Ending r = run_to_end(c.args);
    EXPECT_EQ(r.status, kExitUsage) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
}  // namespace sim::e2e

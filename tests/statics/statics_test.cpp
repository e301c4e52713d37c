// The firmware's statics in the host build: every reset restores .data, clears .bss, then runs the
// constructors, as Reset_Handler does on the chip (a stand-in firmware with a constructor shows it).
#include <gtest/gtest.h>

#include "sim/backend/host/firmware_statics.h"
#include "statics/firmware/constructed.h"

namespace {

TEST(FirmwareStatics, ResetRestoresDataClearsBssThenRunsTheConstructorsOnce) {
  EXPECT_EQ(statics_fixture_runs, 0) << "the host's own start-up must leave the firmware's constructors to the reset";
  sim::reset_firmware_statics();
  EXPECT_EQ(statics_fixture_runs, 1);
  EXPECT_EQ(statics_fixture_seen, 5);

  statics_fixture_initialised = 9;
  statics_fixture_seen = 0;
  statics_fixture_runs = 7;
  sim::reset_firmware_statics();
  EXPECT_EQ(statics_fixture_initialised, 5) << ".data from its first image";
  EXPECT_EQ(statics_fixture_seen, 5) << "the constructor ran after .data was restored";
  EXPECT_EQ(statics_fixture_runs, 1) << "the constructor ran once, after .bss was cleared";
}

}  // namespace

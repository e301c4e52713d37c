// The rig's scenario steps as test checks: a step that does not happen fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/rig.h"

namespace sim::test {

// Rig::bring_up, failing the test (and returning) when a step did not end.
inline void bring_up(Rig& rig) {
  const std::string failed = rig.bring_up();
  ASSERT_TRUE(failed.empty()) << failed;
}

// Rig::align_to_window, failing the test when the loop did not report the burst; then the
// console's end.
inline size_t align_to_window(Rig& rig) {
  const size_t at = rig.align_to_window();
  EXPECT_NE(at, Rig::npos) << "the loop did not report the alignment burst";
  return at == Rig::npos ? static_cast<size_t>(rig.board.console().total()) : at;
}

}  // namespace sim::test

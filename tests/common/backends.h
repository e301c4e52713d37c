// The two CPU back ends a scenario test runs the firmware on, chosen by the test's parameter.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/rig.h"

namespace sim::test {

inline void PrintTo(Kind kind, std::ostream* os) { *os << name_of(kind); }

// Names the cases of INSTANTIATE_TEST_SUITE_P(Backends, X, kBothBackends, BackendName()):
// X.Case/Host and X.Case/Arm.
struct BackendName {
  std::string operator()(const ::testing::TestParamInfo<Kind>& info) const { return name_of(info.param); }
};
inline const auto kBothBackends = ::testing::Values(Kind::kHost, Kind::kArm);

}  // namespace sim::test

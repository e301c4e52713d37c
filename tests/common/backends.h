// The two CPU back ends a scenario test runs the firmware on, chosen by the test's parameter.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/host/host_backend.h"
#include "sim/board/board.h"

namespace sim::test {

// kHost: the firmware compiled for the host (its main on a thread of its own);
// kArm: the linked image of the arm preset under the Unicorn CPU emulator.
enum class Kind { kHost, kArm };

inline const char* name_of(Kind kind) { return kind == Kind::kHost ? "Host" : "Arm"; }
inline void PrintTo(Kind kind, std::ostream* os) { *os << name_of(kind); }

// Names the cases of INSTANTIATE_TEST_SUITE_P(Backends, X, kBothBackends, BackendName()):
// X.Case/Host and X.Case/Arm.
struct BackendName {
  std::string operator()(const ::testing::TestParamInfo<Kind>& info) const { return name_of(info.param); }
};
inline const auto kBothBackends = ::testing::Values(Kind::kHost, Kind::kArm);

// The image the ARM cases run: $NETLAMP_IMAGE if set, else the arm preset's output.
inline std::string image_path() {
  if (const char* env = std::getenv("NETLAMP_IMAGE"); env != nullptr && *env != '\0') return env;
  return std::string(NETLAMP_SOURCE_DIR) + "/build/arm/netlamp.elf";
}

// The back end of `kind` on `board`, the firmware's main about to run from reset. A missing image
// is an error, not a reason to skip: the ARM cases are half of what these tests show.
inline std::unique_ptr<Backend> make_backend(Kind kind, Board& board) {
  if (kind == Kind::kHost) return std::make_unique<HostBackend>(board);
  const std::string elf = image_path();
  if (!std::filesystem::exists(elf)) {
    const char* env = std::getenv("NETLAMP_IMAGE");
    const bool named = env != nullptr && *env != '\0';
    throw std::runtime_error(named ? "NETLAMP_IMAGE names " + elf + ", which does not exist: point it at a built image "
                                         "or unset it to use build/arm/netlamp.elf"
                                   : "the firmware image " + elf +
                                         " is missing: build it with `cmake --preset arm && cmake --build build/arm` "
                                         "(`make test` does it first), or set NETLAMP_IMAGE to an image");
  }
  return std::make_unique<ArmBackend>(board, elf);
}

}  // namespace sim::test

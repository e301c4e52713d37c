// The firmware image the tests, the benchmarks and netlamp-sim run, and the one policy when it is
// missing: the test that needs it fails and says how to build it (never a skip: the ARM cases are
// half of what the tests show).
#pragma once

#include <string>

namespace sim::test {

// NETLAMP_IMAGE: the arm preset's build/arm/netlamp.elf unless the host build was configured with
// another (the same image netlamp-sim runs by default).
std::string image_path();
// "" when the image at `image` is there, else what is missing and how to build it.
std::string image_missing(const std::string& image = image_path());

}  // namespace sim::test

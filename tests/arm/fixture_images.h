// Test images for the ARM back end, built from tests/arm/fixtures by the build (images.cmake there).
#pragma once

#include <string>
#include <vector>

namespace sim::test {

// The image of fixtures/<source> compiled with `defines` (the shared start-up code and linker
// script with it). Throws std::runtime_error naming what to do when it has not been built or is
// not one the build makes.
std::string fixture_elf(const std::string& source, const std::vector<std::string>& defines = {});

}  // namespace sim::test

// Test images for the ARM back end, compiled from tests/arm/fixtures with arm-none-eabi-gcc.
#pragma once

#include <string>
#include <vector>

namespace sim::test {

// Compiles fixtures/<source> with the shared start-up code and linker script into an ELF in a
// directory private to this test process, once per source and defines, and returns its path.
// Throws std::runtime_error with the compiler's output when that fails.
std::string fixture_elf(const std::string& source, const std::vector<std::string>& defines = {});

// The firmware image of the arm preset, or "" when it has not been built.
std::string firmware_elf();

}  // namespace sim::test

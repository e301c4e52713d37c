// The ARM back end's test images, as the build leaves them in NETLAMP_FIXTURE_DIR.
#include "arm/fixture_images.h"

#include <filesystem>
#include <stdexcept>

namespace sim::test {

namespace fs = std::filesystem;

std::string fixture_elf(const std::string& source, const std::vector<std::string>& defines) {
  std::string stem = fs::path(source).stem().string();
  std::string entry = source;
  for (const std::string& d : defines) {
    stem += "-" + d;
    entry += ":" + d;
  }
  const fs::path elf = fs::path(NETLAMP_FIXTURE_DIR) / (stem + ".elf");
  if (!fs::exists(elf)) {
    throw std::runtime_error("test image " + elf.string() + " is missing: build it with the test programs (" +
                             "cmake --build --preset host --target netlamp_arm_fixtures); if the build does not "
                             "make it, add " +
                             entry + " to NETLAMP_ARM_FIXTURES in tests/arm/fixtures/images.cmake");
  }
  return elf.string();
}

}  // namespace sim::test

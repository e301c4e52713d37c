// The firmware image the tests run.
#include "common/image.h"

#include <filesystem>

namespace sim::test {

std::string image_path() { return NETLAMP_IMAGE; }

std::string image_missing(const std::string& image) {
  if (std::filesystem::exists(image)) return {};
  return "the firmware image " + image +
         " is missing: build it with `make image` (or `cmake --preset arm && cmake --build build/arm`; `make test` "
         "does it first), or configure the host build with -DNETLAMP_IMAGE=PATH for another";
}

}  // namespace sim::test

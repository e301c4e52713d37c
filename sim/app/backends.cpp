// Back-end choice of netlamp-sim.
#include "sim/app/backends.h"

#include <filesystem>

#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/host/host_backend.h"

namespace sim::app {

std::unique_ptr<Backend> make_backend(const Options& options, Board& board, std::string& error) {
  switch (options.cpu) {
    case Options::Cpu::kNative: return std::make_unique<HostBackend>(board);
    case Options::Cpu::kImage: {
      // The build's image (NETLAMP_IMAGE, as the host build was configured), as the tests have it.
      const std::string path = options.image_path.empty() ? std::string(NETLAMP_IMAGE) : options.image_path;
      // A path that cannot be looked at (a loop of links, too long a name, a folder that cannot
      // be searched) is not "missing": loading it says what is wrong with it.
      std::error_code unreachable;
      if (!std::filesystem::exists(path, unreachable) && !unreachable) {
        error = "no firmware image at " + path +
                ": build it with `make image` (or `cmake --preset arm && cmake --build build/arm`), "
                "give another with --image PATH, or run the host build with --native";
        return nullptr;
      }
      try {
        return std::make_unique<ArmBackend>(board, path);
      } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
      }
    }
  }
  error = "no back end chosen";
  return nullptr;
}

}  // namespace sim::app

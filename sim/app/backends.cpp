// Back-end choice of netlamp-sim.
#include "sim/app/backends.h"

#include <filesystem>
#include <system_error>

#include "sim/backend/arm/arm_backend.h"
#include "sim/backend/host/host_backend.h"

namespace sim::app {

namespace {

// netlamp-sim lives in build/host (or build/host-asan); the image in build/arm beside it.
std::string default_image_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "build/arm/netlamp.elf";
  return (exe.parent_path().parent_path() / "arm" / "netlamp.elf").lexically_normal().string();
}

}  // namespace

std::unique_ptr<Backend> make_backend(const Options& options, Board& board, std::string& error) {
  switch (options.cpu) {
    case Options::Cpu::kNative:
      return std::make_unique<HostBackend>(board);
    case Options::Cpu::kImage: {
      const std::string path = options.image_path.empty() ? default_image_path() : options.image_path;
      if (!std::filesystem::exists(path)) {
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
